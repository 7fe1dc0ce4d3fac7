#pragma once
// The field tables of the settings record and its shortcut record: the one place where each
// key, its member, its reading and writing and its default are given. The reader, the writer
// and default_capture_settings are made from them.

#include "settings/settings.h"
#include "system/field_table.h"

namespace kestrova {

template <typename E>
EnumCodec<E> settings_enum(std::string_view type_name) {
    return {type_name, EnumNames<E>::names};
}

// Absent shortcut keys of a given record: no shortcut, except `recordVideo`, which takes its
// default; a fresh record has all four.
inline const auto& hotkey_fields() {
    static const auto table = field_table<HotkeySettings>(
        RecordForm{"struct HotkeySettings", 3},
        none_when_absent("captureArea", &HotkeySettings::capture_area, nullable(kText),
                         "PrintScreen"),
        none_when_absent("captureScreen", &HotkeySettings::capture_screen, nullable(kText),
                         "Ctrl+PrintScreen"),
        none_when_absent("captureWindow", &HotkeySettings::capture_window, nullable(kText),
                         "Alt+PrintScreen"),
        defaulted("recordVideo", &HotkeySettings::record_video, nullable(kText),
                  "Shift+PrintScreen"));
    return table;
}

// The other defaults are CaptureSettings' own member initialisers.
inline const auto& settings_fields() {
    static const auto table = field_table<CaptureSettings>(
        RecordForm{.type_name = "struct CaptureSettings",
                   .required_in_array = 2,
                   .absent_keys_first = true},
        required("afterCaptureAction", &CaptureSettings::after_capture_action,
                 settings_enum<AfterCaptureAction>("AfterCaptureAction")),
        required("selectionConfirmationMode", &CaptureSettings::selection_confirmation_mode,
                 settings_enum<SelectionConfirmationMode>("SelectionConfirmationMode")),
        defaulted("locale", &CaptureSettings::locale, settings_enum<AppLocale>("AppLocale")),
        defaulted("launchAtLogin", &CaptureSettings::launch_at_login, kBoolean),
        defaulted("notificationsEnabled", &CaptureSettings::notifications_enabled, kBoolean),
        defaulted("saveDirectory", &CaptureSettings::save_directory, nullable(kText)),
        defaulted("pngCompression", &CaptureSettings::png_compression,
                  settings_enum<PngCompression>("PngCompression")),
        defaulted("keepLocal", &CaptureSettings::keep_local, kBoolean),
        defaulted("hotkeys", &CaptureSettings::hotkeys, nested(hotkey_fields()),
                  table_defaults(hotkey_fields())));
    return table;
}

}  // namespace kestrova
