#pragma once
// The user's settings: one record with a nested record of shortcut texts and four
// enumerations. Plain values; every user loads its own copy from the file.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "values/enum_field.h"

namespace kestrova {

// The enumerations keep their order: tables elsewhere are indexed by position.
enum class AfterCaptureAction {
    OpenEditor,
    CopyImageToClipboard,
    SaveLocally,
    UploadAndCopyShareLink,
    UploadAndCopyDirectLink,
};
enum class SelectionConfirmationMode { Immediate, Manual };
enum class AppLocale { Ru, Uk, En };
enum class PngCompression { Fast, Balanced, Maximum };

// The JSON names of each enumeration, in declaration order.
template <>
struct EnumNames<AfterCaptureAction> {
    static constexpr std::array<std::string_view, 5> names = {
        "open-editor", "copy-image-to-clipboard", "save-locally", "upload-and-copy-share-link",
        "upload-and-copy-direct-link"};
};
template <>
struct EnumNames<SelectionConfirmationMode> {
    static constexpr std::array<std::string_view, 2> names = {"immediate", "manual"};
};
template <>
struct EnumNames<AppLocale> {
    static constexpr std::array<std::string_view, 3> names = {"ru", "uk", "en"};
};
template <>
struct EnumNames<PngCompression> {
    static constexpr std::array<std::string_view, 3> names = {"fast", "balanced", "maximum"};
};

// Shortcut texts per action; none means the action has no shortcut.
struct HotkeySettings {
    std::optional<std::string> capture_area;
    std::optional<std::string> capture_screen;
    std::optional<std::string> capture_window;
    std::optional<std::string> record_video;

    bool operator==(const HotkeySettings&) const = default;
};

// The member initialisers are the defaults of fresh settings, the shortcuts' excepted (see
// default_capture_settings).
struct CaptureSettings {
    AfterCaptureAction after_capture_action = AfterCaptureAction::OpenEditor;
    SelectionConfirmationMode selection_confirmation_mode = SelectionConfirmationMode::Immediate;
    AppLocale locale = AppLocale::Ru;
    bool launch_at_login = false;
    bool notifications_enabled = true;
    std::optional<std::string> save_directory;
    PngCompression png_compression = PngCompression::Balanced;
    bool keep_local = true;
    HotkeySettings hotkeys;

    bool operator==(const CaptureSettings&) const = default;
};

// The shortcuts of fresh settings.
HotkeySettings default_hotkey_settings();

// Fresh settings in the given language.
CaptureSettings default_capture_settings(AppLocale locale);

bool is_upload_action(AfterCaptureAction action);

}  // namespace kestrova
