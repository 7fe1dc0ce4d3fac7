#pragma once
// The main window "main": shown from the tray, captures, a second launch and start-up; sized
// and centred on the primary monitor's work area once at start-up.

#include <cstdint>
#include <string_view>

#include "handle/app.h"
#include "platform/shell.h"

namespace kestrova {

inline constexpr std::string_view kMainWindowLabel = "main";

// Shows, un-minimises and focuses "main"; nothing (not even a log line) when it does not exist.
// The shell's failures are ignored. Callable from any thread.
void show_main_window(App& app);

struct StartupGeometry {
    double scale = 1;    // the monitor's scale factor, never below 1
    uint32_t width = 0;  // physical pixels
    uint32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const StartupGeometry&) const = default;
};

// The window's size and position for a work area (physical pixels) at a scale factor: the
// preferred 1360 × 880 logical pixels, shrunk to leave a margin of 32 on every side, centred.
StartupGeometry compute_startup_geometry(const PhysicalArea& work_area, double scale_factor);

// Sizes and centres "main" on the primary monitor's work area; failures are logged.
void apply_startup_geometry(App& app);

}  // namespace kestrova
