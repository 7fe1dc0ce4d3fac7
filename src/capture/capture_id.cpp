/*
 * Issues capture instants from one mutex-guarded millisecond counter and formats each instant's
 * texts from the same adjusted time, so they agree. The lock covers the counter alone; formatting
 * and the `taken` lookup run after it is released.
 */
#include "capture/capture_id.h"

#include <chrono>

#include "system/local_time.h"

namespace kestrova {

void take_next_id(CaptureInstant& instant, const TakenId& taken) {
    // The number rises before the test, so a bare stem (number 1) goes to "-2" at the earliest.
    do {
        ++instant.number;
        instant.id = instant.stem + "-" + std::to_string(instant.number);
    } while (taken && taken(instant.id));
}

CaptureInstant CaptureInstants::next(SystemTime now, const TakenId& taken) {
    using namespace std::chrono;
    int64_t millis = unix_millis(now);
    {
        std::lock_guard lock(mutex_);
        // With 1000 issued last, a reading of 1000 or 400 both become 1001.
        if (millis <= last_millis_) {
            millis = last_millis_ + 1;
        }
        last_millis_ = millis;
    }
    const SystemTime time{duration_cast<SystemTime::duration>(milliseconds(millis))};
    std::string stem = "capture-" + format_local_time("%Y%m%d-%H%M%S-%3f", time);
    CaptureInstant instant{
        time, stem, local_rfc3339(time), format_local_time("%Y-%m-%d", time), std::move(stem), 1,
    };
    if (taken && taken(instant.id)) {
        take_next_id(instant, taken);
    }
    return instant;
}

CaptureInstants& capture_instants() {
    static CaptureInstants instants;
    return instants;
}

}  // namespace kestrova
