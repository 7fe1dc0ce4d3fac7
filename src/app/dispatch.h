#pragma once
// The one entry through which the shortcuts and the tray start captures, and the two capture
// threads it starts: the whole primary monitor and the window in front.

#include <string>

#include "errors/app_error.h"
#include "screen/screen_types.h"
#include "system/result.h"
#include "values/hotkey_action.h"

namespace kestrova {

struct App;

// On the main thread; returns at once, the work runs as tasks of the task runtime. Once the
// program is exiting it does nothing.
void dispatch_capture(App& app, HotkeyAction action);

// The bodies of the tasks started for CaptureScreen and CaptureWindow; every failure is logged
// and reported to the page as "kestrova://capture-error".
void screen_capture_thread(App& app);
void window_capture_thread(App& app);

// Hands a grabbed window to the pipeline.
Result<void, AppError> dispatch_window_capture(App& app, CapturedFrame frame,
                                               const std::string& title);

}  // namespace kestrova
