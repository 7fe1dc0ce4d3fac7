/*
 * Hands the edited picture's payload on to the save or clipboard code. Both commands are tasks, so
 * the export work stays off the delivering thread, and the payload is moved along rather than
 * copied.
 */
#include "commands/editor_commands.h"

#include "capture/editor.h"
#include "commands/dispatcher.h"
#include "handle/app.h"

namespace kestrova {

Result<std::string, AppError> save_editor_png_command(App& app, Payload payload) {
    return save_editor_png(app, std::move(payload));
}

Result<void, AppError> copy_editor_png_command(App& app, Payload payload) {
    // Checked before the dereference below; a missing clipboard becomes an ordinary error answer.
    if (!app.clipboard) {
        return unexpected(
            app_error_message(ErrorCode::Clipboard, "the clipboard is not available"));
    }
    return copy_editor_png(*app.clipboard, std::move(payload));
}

void register_editor_commands(Dispatcher& commands) {
    commands.add_task("save_editor_png_command", save_editor_png_command, call_payload);
    commands.add_task("copy_editor_png_command", copy_editor_png_command, call_payload);
}

}  // namespace kestrova
