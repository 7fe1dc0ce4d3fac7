#pragma once
// The instant that names a capture: its id "capture-%Y%m%d-%H%M%S-%3f", its `createdAt` and
// its day folder all come from one reading of the clock. Two captures never share an
// instant: a reading at or before the last one issued moves on to the next millisecond. The
// local time an id shows can still repeat (a daylight-saving change, a clock set back, an
// earlier run), so an id that is already taken gets "-2", "-3" … as a saved file's name does:
// taken in the catalog, or, when the capture's file is written, by a file of that name (a
// capture the catalog lost or never indexed).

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
    std::string stem;        // the id without its number: "capture-20260307-140509-042"
    int number = 1;          // 1 for the bare stem, else the id's "-{number}"
};

// Whether an id is in use already (absent: none is).
using TakenId = std::function<bool(const std::string&)>;

// Moves the instant's id on to the next number of its stem that `taken` does not hold, for when
// its file's name turned out to be taken.
void take_next_id(CaptureInstant& instant, const TakenId& taken = {});

class CaptureInstants {
  public:
    // The first id of the instant's stem that `taken` does not hold.
    CaptureInstant next(SystemTime now, const TakenId& taken = {});

  private:
    std::mutex mutex_;
    int64_t last_millis_ = INT64_MIN;
};

// The program's one sequence of capture instants.
CaptureInstants& capture_instants();

}  // namespace kestrova
