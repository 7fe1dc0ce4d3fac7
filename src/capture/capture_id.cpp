#include "capture/capture_id.h"

#include <chrono>

#include "system/local_time.h"

namespace kestrova {

CaptureInstant CaptureInstants::next(SystemTime now,
                                     const std::function<bool(const std::string&)>& taken) {
    using namespace std::chrono;
    int64_t millis = unix_millis(now);
    {
        std::lock_guard lock(mutex_);
        if (millis <= last_millis_) {
            millis = last_millis_ + 1;
        }
        last_millis_ = millis;
    }
    const SystemTime time{duration_cast<SystemTime::duration>(milliseconds(millis))};
    const std::string stem = "capture-" + format_local_time("%Y%m%d-%H%M%S-%3f", time);
    std::string id = stem;
    for (int attempt = 2; taken && taken(id); ++attempt) {
        id = stem + "-" + std::to_string(attempt);
    }
    return CaptureInstant{
        time,
        std::move(id),
        local_rfc3339(time),
        format_local_time("%Y-%m-%d", time),
    };
}

CaptureInstants& capture_instants() {
    static CaptureInstants instants;
    return instants;
}

}  // namespace kestrova
