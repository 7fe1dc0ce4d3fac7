// The cloud service's answer bodies: uploads, a recording's upload start and end, error
// bodies, the account profile, the update endpoint's offer and a release's signature file.
#include <cstdint>
#include <string_view>

#include "cloud/account_profile.h"
#include "cloud/api.h"
#include "cloud/upload_records.h"
#include "updates/minisign.h"
#include "updates/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)kestrova::read_uploaded_capture_answer(body);
    (void)kestrova::read_video_start_answer(body);
    (void)kestrova::read_video_done_answer(body);
    (void)kestrova::read_api_error(body);
    (void)kestrova::read_update_offer(body);
    (void)kestrova::parse_minisign_signature(body);
    if (auto node = kestrova::parse_json_text(body)) {
        (void)kestrova::read_account(*node);
    }
    return 0;
}
