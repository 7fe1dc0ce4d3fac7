#pragma once
// The instant that names a capture: its id "capture-%Y%m%d-%H%M%S-%3f", its `createdAt` and
// its day folder all come from one reading of the clock. Two captures never share an
// instant: a reading at or before the last one issued moves on to the next millisecond. The
// local time an id shows can still repeat (a daylight-saving change, a clock set back, an
// earlier run), so an id that is already taken gets "-2", "-3" … as a saved file's name does.

#include <functional>
#include <mutex>
#include <string>

#include "system/local_time.h"

namespace kestrova {

struct CaptureInstant {
    SystemTime time;
    std::string id;          // "capture-20260307-140509-042"
    std::string created_at;  // RFC 3339 with the local offset
    std::string day_folder;  // "2026-03-07"
};

class CaptureInstants {
  public:
    // `taken` says whether an id is in use already (absent: none is).
    CaptureInstant next(SystemTime now, const std::function<bool(const std::string&)>& taken = {});

  private:
    std::mutex mutex_;
    int64_t last_millis_ = INT64_MIN;
};

// The program's one sequence of capture instants.
CaptureInstants& capture_instants();

}  // namespace kestrova
