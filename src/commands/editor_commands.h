#pragma once
// The editor page's two export commands: the edited picture arrives as a raw RGBA body and is
// saved into the save folder or put on the clipboard.

#include <string>

#include "commands/arguments.h"
#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;
class Dispatcher;

// The written file's full path.
Result<std::string, AppError> save_editor_png_command(App& app, Payload payload);

Result<void, AppError> copy_editor_png_command(App& app, Payload payload);

void register_editor_commands(Dispatcher& commands);

}  // namespace kestrova
