#pragma once
// The open area session and the shared state that holds it (kept apart from the session's
// operations so that the application handle can own the state).

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "capture/geometry.h"
#include "capture/screen_types.h"

namespace kestrova {

enum class RegionPurpose { Screenshot, Video };

// "screenshot" or "video".
std::string region_purpose_text(RegionPurpose purpose);

struct RegionSession {
    CaptureMonitor monitor;  // always the primary monitor
    CapturedFrame frame;     // the whole monitor
    std::string preview_path;
    std::chrono::steady_clock::time_point started_at;
    RegionPurpose purpose = RegionPurpose::Screenshot;
    bool main_was_visible = false;
};

// At most one open session. The mutex is held only to look at or swap the session, never
// across window calls, file work or the pipeline.
struct RegionCaptureState {
    std::mutex mutex;
    std::optional<RegionSession> session;
};

}  // namespace kestrova
