#pragma once
// A temp home for the real program: its data, cache, config and runtime folders all live under
// it. Shared by the tests of the real program and its benchmark, so it uses no test framework.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrova::test {

// Settings that only save into the save folder (no editor, no clipboard) and take a drawn area
// at once, in English.
inline constexpr const char* kSaveLocallySettings =
    R"({"afterCaptureAction": "save-locally", "selectionConfirmationMode": "immediate",
        "locale": "en"})";

class ProgramHome {
  public:
    ProgramHome();

    std::filesystem::path data_folder() const { return home / "data" / "com.kestrova.app"; }
    std::filesystem::path pictures_folder() const { return home / "Pictures" / "Kestrova"; }
    void write_settings(const std::string& json) const;
    // The program started on `display_name` with this home; `extra_env` as "NAME=value".
    std::vector<std::string> command(const std::string& display_name,
                                     const std::vector<std::string>& extra_env = {}) const;
    std::filesystem::path log_file() const { return data_folder() / "logs" / "kestrova.log"; }
    std::string log_text() const;

    TempDir home;
};

}  // namespace kestrova::test
