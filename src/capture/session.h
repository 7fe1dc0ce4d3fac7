#pragma once
// The area session: the primary monitor frozen into a frame, shown full-screen in the overlay
// window "region-selector-primary", and the rectangle the user selects cut from that frame
// and sent through the after-capture pipeline.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/pipeline.h"
#include "capture/region_state.h"
#include "errors/app_error.h"
#include "screen/geometry.h"
#include "screen/screen_types.h"
#include "system/result.h"

namespace kestrova {

struct App;

inline constexpr std::string_view kRegionOverlayLabel = "region-selector-primary";
inline constexpr std::string_view kRegionOverlayPage = "index.html?overlay=1";

// The session as the overlay page reads it: purpose, monitorId, previewPath, previewStrips,
// logicalWidth, logicalHeight, scaleFactor.
nlohmann::ordered_json serialize_region_session(const RegionSession& session);

// Starts the session as a task of the task runtime unless a session is already stored or being
// frozen (then it logs and returns). A task that cannot start, or that fails unexpectedly (an
// exception), is reported like a failed session and leaves nothing held.
void start_region_capture(App& app, RegionPurpose purpose);

// Waits until the previous session's overlay is off the screen, then freezes the primary
// monitor, writes its preview and the preview's strips under the cache's "region-sessions",
// stores the session (replacing an earlier one), moves the overlay over the monitor and tells
// the page with the session and the confirmation mode. A failure is logged and sent to the
// pages as a screen-capture error; when the overlay cannot be brought up (or the main thread
// takes no more work), the stored session is cancelled as well, so that the next area action
// opens a new one.
void region_session_thread(App& app, RegionPurpose purpose);

// Creates the overlay over `monitor` when it does not exist yet, else moves and resizes it
// there and tells the pages "kestrova://region-session". Main thread only.
Result<void, std::string> ensure_region_overlay(App& app, const CaptureMonitor& monitor);

// Creates the overlay hidden at start-up, so that the first area capture shows at once, after
// removing the previews an earlier run left behind (a killed run leaves its session's picture
// of the whole screen). Logs its failures; start-up goes on.
void prepare_region_overlay(App& app);

// Removes the cache's "region-sessions" with every preview in it; a failure is logged.
void clear_region_sessions(const App& app);

// Deletes the session's preview and hides the overlay when that session still has it (a later
// session's overlay is never hidden by an earlier one); failures are ignored.
void hide_region_overlay(App& app, const RegionSession& session);

Result<nlohmann::ordered_json, std::string> get_region_session(RegionCaptureState& state);

// Brings the stored session's overlay above every window with the keyboard and the pointer;
// "main" stays where it is behind it. One that cannot be brought up within a bounded time cancels
// the session
// ("Region capture failed: {}"). Refused without a stored session.
Result<void, std::string> show_region_overlay(App& app);

// Ends the open session, if any: its preview is deleted. The overlay is hidden in every case;
// "main" stays where it was.
void cancel_region_capture(App& app, RegionCaptureState& state);

// The shell took the overlay off the screen itself: the user dismissed it (no failure) or its
// page was lost (`failure`). The stored session ends as a cancel does, with the failure logged
// and reported; a session still being frozen ends the same way as soon as it is stored.
void end_region_capture_by_shell(App& app, const std::optional<std::string>& failure);

// Cuts `rect` (virtual-desktop pixels) from a frame whose top-left pixel sits at `origin`.
Result<CapturedFrame, std::string> crop_frozen_frame(const CapturedFrame& frame,
                                                     const PhysicalRect& rect,
                                                     PhysicalPoint origin);

// An accepted selection: the session it ended and the pixels cut from its frame.
struct AcceptedSelection {
    RegionSession session;
    LogicalRect logical;
    PhysicalRect physical;
    CapturedFrame crop;
};

// Checks a selection against the open session. A refused selection leaves the session stored,
// so the user can select again or cancel; an accepted one takes the session out and hides its
// overlay at once, before anything is cut or written. A video
// session's area is handed to the recorder here (the overlay hidden, the recording started on a
// thread of its own): nothing is left to run then, and the answer is empty.
Result<std::optional<AcceptedSelection>, std::string> accept_region_selection(
    App& app, RegionCaptureState& state, const std::string& monitor_id, const LogicalRect& rect);

// Runs the pipeline over an accepted selection and logs the confirmation; a pipeline failure
// is sent to the pages and answered as its text.
Result<void, std::string> complete_region_selection(App& app, AcceptedSelection selection);

// An accepted selection whose pipeline cannot be started: the session ends as a cancel does and
// the failure is logged and sent to the pages.
void abandon_region_selection(App& app, const AcceptedSelection& selection,
                              const std::string& failure);

// Both steps in a row, on the calling thread.
Result<void, std::string> confirm_region_capture(App& app, RegionCaptureState& state,
                                                 const std::string& monitor_id,
                                                 const LogicalRect& rect);

}  // namespace kestrova
