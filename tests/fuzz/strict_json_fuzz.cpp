// The strict reader on any bytes: an answer or a positioned error, and an accepted text's
// strings are valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "system/strict_json.h"
#include "text/utf8.h"

namespace {

void check_strings(const kestrova::JsonNode& node) {
    if (!kestrova::is_valid_utf8(node.text)) {
        std::abort();
    }
    (void)kestrova::describe_json_value(node);
    for (const auto& item : node.items) {
        check_strings(item);
    }
    for (const auto& member : node.members) {
        if (!kestrova::is_valid_utf8(member.key)) {
            std::abort();
        }
        check_strings(member.value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto node = kestrova::parse_json_text(text)) {
        check_strings(*node);
    }
    return 0;
}
