/*
 * Builds fresh settings from the field tables' defaults and tells which after-capture actions
 * upload.
 */
#include "settings/settings.h"

#include "settings/settings_fields.h"

namespace kestrova {

HotkeySettings default_hotkey_settings() {
    return table_defaults(hotkey_fields());
}

CaptureSettings default_capture_settings(AppLocale locale) {
    CaptureSettings settings = table_defaults(settings_fields());
    // Set after the table defaults, which bring a locale of their own.
    settings.locale = locale;
    return settings;
}

bool is_upload_action(AfterCaptureAction action) {
    return action == AfterCaptureAction::UploadAndCopyShareLink ||
           action == AfterCaptureAction::UploadAndCopyDirectLink;
}

}  // namespace kestrova
