#pragma once
// The program's 32 × 32 tray icon.

#include "platform/tray.h"

namespace kestrova {

inline constexpr uint32_t kTrayIconSize = 32;

// A rounded square in the accent colour with a white lens ring, straight RGBA.
TrayIcon tray_icon();

}  // namespace kestrova
