// A page call's JSON arguments as the dispatcher receives them, read by every kind of
// argument reader the commands use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "screen/geometry_json.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kestrova::Payload payload = nlohmann::json::parse(text, nullptr, false);
    const kestrova::CommandArgs args("fuzz_command", payload);
    for (const char* key :
         {"id", "ids", "settings", "locale", "rect", "offset", "limit", "favorite", "cloudToo"}) {
        (void)args.get<std::string>(key);
        (void)args.get<std::optional<std::string>>(key);
        (void)args.get<bool>(key);
        (void)args.get<uint64_t>(key);
        (void)args.get<std::optional<uint64_t>>(key);
        (void)args.get<std::vector<std::string>>(key);
    }
    // The readers of the commands' own argument kinds, on every value of the call.
    const auto& json = std::get<nlohmann::json>(payload);
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            (void)kestrova::decode_settings_arg(value);
            (void)kestrova::decode_app_locale_arg(value);
            (void)kestrova::decode_logical_rect(value);
        }
    }
    return 0;
}
