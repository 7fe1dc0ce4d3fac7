#include "settings/settings.h"

namespace kestrova {

HotkeySettings default_hotkey_settings() {
    return HotkeySettings{"PrintScreen", "Ctrl+PrintScreen", "Alt+PrintScreen",
                          default_record_video_shortcut()};
}

std::string default_record_video_shortcut() {
    return "Shift+PrintScreen";
}

CaptureSettings default_capture_settings(AppLocale locale) {
    CaptureSettings settings;
    settings.locale = locale;
    settings.hotkeys = default_hotkey_settings();
    return settings;
}

bool is_upload_action(AfterCaptureAction action) {
    return action == AfterCaptureAction::UploadAndCopyShareLink ||
           action == AfterCaptureAction::UploadAndCopyDirectLink;
}

}  // namespace kestrova
