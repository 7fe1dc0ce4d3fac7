#pragma once
// The two windows a screen recording shows while it runs: the red frame around the recorded
// area ("video-frame") and the control bar the user stops or cancels from ("video-bar"). They
// are made hidden while the user still chooses the area, placed around it and shown when the
// recording starts, the bar is told the start time, and both close when the recording ends or
// the area is never chosen. On X11 nothing keeps a window out of a screen grab, so neither is
// ever placed over the recorded pixels: the frame is a ring just outside them (shaped, clicks
// pass through) and the bar goes outside the area wherever the monitor leaves room.
//
// Windows only through the shell. A window failure is logged and never stops the recording.
//
//   start_preparing_recording_windows(app);                    // the area session opens
//   auto shown = start_showing_recording_windows(app, monitor, selection, wanted);  // it runs
//   (void)start_announcing_video_started(app, std::move(shown), started_at_ms);
//   close_recording_overlays(app);                            // stopped, cancelled, abandoned

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "screen/geometry.h"
#include "system/result.h"
#include "system/tasks.h"

namespace kestrova {

struct App;

inline constexpr std::string_view kVideoFrameLabel = "video-frame";
inline constexpr std::string_view kVideoBarLabel = "video-bar";
inline constexpr std::string_view kVideoFramePage = "index.html?video-frame=1";
inline constexpr std::string_view kVideoBarPage = "index.html?video-bar=1";

// Creates each of the two windows that does not exist yet, hidden, in the frame-then-bar
// order; stops at the first failure and answers the shell's text. Existing windows are kept as
// they are. The look-up and the creation run together on the main thread, so callers on two
// threads at once make each window once.
Result<void, std::string> create_recording_overlay_windows(App& app);

// Whether the recording's windows are still to be shown; asked on the main thread.
using RecordingWindowsWanted = std::function<bool()>;

// When `wanted` still says so: creates what is missing, places the frame around `selection`
// (physical pixels of the virtual desktop, on `monitor`) and the bar beside it, shows them and
// logs "[video] frame and bar shown"; all in one step on the main thread, so that a recording
// stopped before it leaves no window made. The first failing window call ends it with the
// shell's text.
Result<void, std::string> show_recording_overlays(App& app, const CaptureMonitor& monitor,
                                                  const PhysicalRect& selection,
                                                  const RecordingWindowsWanted& wanted);

// Closes "video-bar", then "video-frame", each if it exists; never fails.
void close_recording_overlays(App& app);

// The bodies of the three background steps; each logs its own failure.
void prepare_recording_windows_thread(App& app);
Result<void, std::string> show_recording_windows_thread(App& app, const CaptureMonitor& monitor,
                                                        const PhysicalRect& selection,
                                                        const RecordingWindowsWanted& wanted);
// The showing job that ended, however it ended, comes in waited for.
using RecordingWindowsShowing = JobHandle<Result<void, std::string>>;
void announce_video_started_thread(App& app, RecordingWindowsShowing showing,
                                   uint64_t started_at_ms);

// The same steps on the task runtime. Preparing logs a step that cannot start as its failure.
// Showing is a blocking job: the announcement waits for it, and so does a recording whose
// start failed before it closes the windows. The announcement answers why it could not start.
void start_preparing_recording_windows(App& app);
RecordingWindowsShowing start_showing_recording_windows(App& app, const CaptureMonitor& monitor,
                                                        const PhysicalRect& selection,
                                                        RecordingWindowsWanted wanted);
Result<void, std::string> start_announcing_video_started(App& app, RecordingWindowsShowing showing,
                                                         uint64_t started_at_ms);

}  // namespace kestrova
