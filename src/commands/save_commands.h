#pragma once
// The page's two save-folder commands: the folder now in effect, and the folder dialog.

#include <optional>
#include <string>

#include "errors/app_error.h"
#include "system/result.h"

namespace kestrova {

struct App;
class Dispatcher;

// The save folder the settings give now, as text (neither created nor checked).
Result<std::string, AppError> resolved_save_directory_command(App& app);

// Opens the folder dialog in the save folder (or its nearest existing parent) and waits for
// the user: the chosen folder as text, or none when the dialog was dismissed. Stores nothing.
Result<std::optional<std::string>, AppError> pick_save_directory_command(App& app);

void register_save_commands(Dispatcher& commands);

}  // namespace kestrova
