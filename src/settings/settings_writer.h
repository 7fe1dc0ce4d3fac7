#pragma once
// The one JSON form of the settings: keys in declaration order, `hotkeys` last; none as null.
// Pretty (two-blank indent, no final line break) for the settings file, compact for answers.

#include <string>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace kestrova {

std::string write_settings_pretty(const CaptureSettings& settings);
std::string write_settings_compact(const CaptureSettings& settings);

// The settings as a command's answer: the compact text.
std::string json_text(const CaptureSettings& settings);

}  // namespace kestrova
