#pragma once
// What follows every still capture: the capture is named, then handled as the user chose in
// `afterCaptureAction` — opened in the editor, copied to the clipboard, saved into the save
// folder, or uploaded with its link copied — and kept captures enter the catalog.

#include <functional>
#include <optional>
#include <string>

#include "capture/capture_id.h"
#include "catalog/records.h"
#include "errors/app_error.h"
#include "screen/screen_types.h"
#include "system/result.h"

namespace kestrova {

struct App;

// What a capture hands to the pipeline besides its frame.
struct CaptureMeta {
    std::string monitor_id;
    std::optional<std::string> window_title;
    std::string tag;  // "screen-capture", "window-capture" or "region-capture"
    double scale_factor = 1.0;
    CaptureSource source = CaptureSource::Screen;
};

// The pipeline of every still capture (an area's overlay is off the screen before it runs).
// A failure is logged and shows "main", as the editor does; every other action leaves "main"
// where it is. The caller reports a failure to the page.
Result<void, AppError> finish_capture(App& app, CapturedFrame frame, const CaptureMeta& meta);

// Writes the capture as "{id}.png" (Default compression) into the day's "captures" folder, or
// into the cache's "editor-sessions" when `editor_only`, and answers the file's path. A file
// already under that name is never replaced: the instant moves on to its id's next number
// ("-2", "-3" …) that no record holds, and the file is written under that. "file-write" when
// the file cannot be written, "no-free-name" when every number up to "-9999" is taken.
Result<std::string, AppError> capture_output_paths(const App& app, CaptureInstant& instant,
                                                   const CapturedFrame& frame, bool editor_only);

// Enters the capture into the catalog; a failure is logged and the capture goes on.
void index_finished_capture(const App& app, const CaptureInstant& instant, const std::string& path,
                            const CaptureMeta& meta, const CapturedFrame& frame);

// Removes the cache's folder `name` with everything in it; a missing one is no error, a failed
// removal is logged as "[capture] could not clear {}: {}".
void clear_cache_folder(const App& app, const std::string& name);

// Removes the pictures of the last run that were only opened in the editor.
void clear_editor_sessions(const App& app);

}  // namespace kestrova
