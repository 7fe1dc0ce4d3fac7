// The catalog file's reader; an accepted catalog is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto records = kestrova::parse_catalog(text)) {
        const auto again = kestrova::parse_catalog(kestrova::serialize_catalog(*records));
        if (!again || *again != *records) {
            std::abort();
        }
        for (const auto& record : *records) {
            (void)kestrova::json_text(record);
        }
    }
    return 0;
}
