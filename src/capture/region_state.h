#pragma once
// The open area session and the shared state that holds it (kept apart from the session's
// operations so that the application handle can own the state).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "screen/geometry.h"
#include "screen/screen_types.h"

namespace kestrova {

enum class RegionPurpose { Screenshot, Video };

// "screenshot" or "video".
std::string region_purpose_text(RegionPurpose purpose);

struct RegionSession {
    uint64_t id = 0;         // counts the sessions of this run
    CaptureMonitor monitor;  // always the primary monitor
    CapturedFrame frame;     // the whole monitor
    std::string preview_path;
    // The preview again as strips top to bottom, each a PNG of its own: the overlay page
    // decodes them side by side, which is quicker than the one picture.
    std::vector<std::string> preview_strips;
    std::chrono::steady_clock::time_point started_at;
    RegionPurpose purpose = RegionPurpose::Screenshot;
    bool main_was_visible = false;
};

// At most one session at a time, from its freeze until its overlay is off the screen. The
// mutex is held only to look at or change these fields, never across window calls, file work
// or the pipeline.
struct RegionCaptureState {
    std::mutex mutex;
    std::optional<RegionSession> session;
    uint64_t last_id = 0;
    // A session is being frozen and not yet stored.
    bool freezing = false;
    // The overlay went away while the session was being frozen: dismissed by the user (no
    // failure) or its page lost (the failure to report). The session ends once it is stored.
    struct EndedEarly {
        std::optional<std::string> failure;
    };
    std::optional<EndedEarly> ended_while_freezing;
    // The session that has the overlay (placed over its monitor, on screen, or being brought
    // there) until its overlay has been hidden; only that session hides it.
    std::optional<uint64_t> overlay_owner;
    // The stored session's page has taken the overlay over, on screen with the input.
    bool overlay_shown = false;
    // The pixels of the last frozen picture the overlay showed, drawn into again by the next
    // session once the overlay has let them go: a fresh buffer of a whole screen costs a page
    // fault for every 4 KiB, which delays the overlay. Used only by the session that has the
    // overlay.
    std::shared_ptr<std::vector<uint32_t>> overlay_pixels;
    std::condition_variable overlay_released;
};

}  // namespace kestrova
