// The settings file's reader and the page's settings arguments; an accepted record is written
// and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/settings_file.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto settings = kestrova::read_settings_text(text)) {
        const auto again = kestrova::read_settings_text(kestrova::write_settings_pretty(*settings));
        if (!again || !(*again == *settings)) {
            std::abort();
        }
    }
    const auto value = nlohmann::json::parse(text, nullptr, false);
    (void)kestrova::decode_settings_arg(value);
    (void)kestrova::decode_app_locale_arg(value);
    return 0;
}
