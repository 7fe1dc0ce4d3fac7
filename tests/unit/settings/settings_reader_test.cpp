/*
 * Checks the reader that turns JSON text, or a value already parsed, into capture settings. The
 * text tests pair a record with the settings or the exact message it must give; messages for text
 * end with a line and column counted from 1, while those for parsed values have no position. The
 * last test feeds the writer's output back to the reader, so the two have to change together.
 */
#include "settings/settings_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/settings_writer.h"

namespace kestrova {
namespace {

// These two fields are required in an object. The text is 75 characters long, so the closing brace
// of a bare record() is column 77, and any extra text starts at column 79. The expected columns
// below depend on this.
constexpr const char* kRequired =
    R"("afterCaptureAction": "save-locally", "selectionConfirmationMode": "manual")";

std::string record(const std::string& extra = "") {
    return "{" + std::string(kRequired) + (extra.empty() ? "" : ", " + extra) + "}";
}

// What a bare record() must read as: its two fields, and the Russian defaults for the rest.
CaptureSettings minimal() {
    CaptureSettings s = default_capture_settings(AppLocale::Ru);
    s.after_capture_action = AfterCaptureAction::SaveLocally;
    s.selection_confirmation_mode = SelectionConfirmationMode::Manual;
    return s;
}

TEST(SettingsReader, AcceptsTheRecordAndFillsAbsentKeys) {
    struct Case {
        std::string text;
        CaptureSettings expected;
    };
    // Without a hotkeys key the full default shortcuts apply, but an object that is present starts
    // empty: only recordVideo gets Shift+PrintScreen when it is absent, and an explicit null turns
    // that off too.
    CaptureSettings no_capture_shortcuts = minimal();
    no_capture_shortcuts.hotkeys = HotkeySettings{};
    no_capture_shortcuts.hotkeys.record_video = "Shift+PrintScreen";
    CaptureSettings no_shortcuts = minimal();
    no_shortcuts.hotkeys = HotkeySettings{};
    CaptureSettings empty_folder = minimal();
    empty_folder.save_directory = "";
    CaptureSettings english_fast = minimal();
    english_fast.locale = AppLocale::En;
    english_fast.png_compression = PngCompression::Fast;
    CaptureSettings array_hotkeys = minimal();
    // In array form the shortcuts go by position and null leaves one unset. The missing fourth
    // gets its default, while an array of only two is refused in the next test.
    array_hotkeys.hotkeys = HotkeySettings{"A", std::nullopt, "C", "Shift+PrintScreen"};
    CaptureSettings from_array = default_capture_settings(AppLocale::Ru);
    from_array.selection_confirmation_mode = SelectionConfirmationMode::Manual;
    from_array.locale = AppLocale::Uk;

    const Case cases[] = {
        {record(), minimal()},
        {record(R"("hotkeys": {})"), no_capture_shortcuts},
        {record(R"("hotkeys": {"recordVideo": null})"), no_shortcuts},
        {record(R"("saveDirectory": "")"), empty_folder},
        {record(R"("unknown": {"deep": [1, {"x": null}]}, "Locale": 5)"), minimal()},
        {record(R"("locale": {"en": null}, "pngCompression": "fast")"), english_fast},
        {R"({"selectionConfirmationMode": "manual", "afterCaptureAction": {"save-locally": null}})",
         minimal()},
        {record(R"("hotkeys": ["A", null, "C"])"), array_hotkeys},
        {R"(["open-editor", "manual", "uk"])", from_array},
        {R"({"\u0061fterCaptureAction": "save-locally", "selectionConfirmationMode": "manual"})",
         minimal()},
        {record() + "\n\r\n\t ", minimal()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = read_settings_text(c.text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(SettingsReader, RefusesTheWholeRecordWithTheReadersMessage) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The column points at the value for a wrong type or name, at the repeated key for a
    // duplicate, at the closing brace or bracket when something is missing, and at the bad byte
    // for broken UTF-8. For example, in "locale": "RU" the key fills columns 79 to 86, the colon
    // and space follow, and the value begins at 89.
    const Case cases[] = {
        {"{}", "missing field `afterCaptureAction` at line 1 column 2"},
        {R"({"afterCaptureAction": "open-editor"})",
         "missing field `selectionConfirmationMode` at line 1 column 37"},
        {record(R"("locale": "RU")"),
         "unknown variant `RU`, expected one of `ru`, `uk` or `en` at line 1 column 89"},
        {record(R"("locale": null)"),
         "invalid type: null, expected enum AppLocale at line 1 column 89"},
        {record(R"("launchAtLogin": "true")"),
         "invalid type: string \"true\", expected a boolean at line 1 column 96"},
        {record(R"("pngCompression": 1)"),
         "invalid type: integer `1`, expected enum PngCompression at line 1 column 97"},
        {record(R"("hotkeys": null)"),
         "invalid type: null, expected struct HotkeySettings at line 1 column 90"},
        {record(R"("locale": "ru", "locale": "en")"),
         "duplicate field `locale` at line 1 column 95"},
        {record(R"("hotkeys": {"captureArea": 5})"),
         "invalid type: integer `5`, expected a string at line 1 column 106"},
        {record(R"("afterCaptureAction": "share")"),
         "duplicate field `afterCaptureAction` at line 1 column 79"},
        {R"({"afterCaptureAction": "share", "selectionConfirmationMode": "manual"})",
         "unknown variant `share`, expected one of `open-editor`, `copy-image-to-clipboard`, "
         "`save-locally`, `upload-and-copy-share-link` or `upload-and-copy-direct-link` at line 1 "
         "column 24"},
        {record() + "{}", "trailing characters at line 1 column 78"},
        {record() + "\nx", "trailing characters at line 2 column 1"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {R"(["open-editor"])",
         "invalid length 1, expected struct CaptureSettings with 9 elements at line 1 column 15"},
        {R"(["open-editor", "manual", "ru", false, true, null, "fast", true, {}, 1])",
         "invalid length 10, expected fewer elements in array at line 1 column 70"},
        {record(R"("hotkeys": ["A", "B"])"),
         "invalid length 2, expected struct HotkeySettings with 4 elements at line 1 column 99"},
        {"\"abc\"",
         "invalid type: string \"abc\", expected struct CaptureSettings at line 1 column 1"},
        {"\"\xFF\"", "invalid UTF-8 in a string at line 1 column 2"},
        {record("\"launchAtLogin\": \"\xFF\""), "invalid UTF-8 in a string at line 1 column 97"},
        {record("\"hotkeys\": {\"captureArea\": \"Ctrl+\xC3\"}"),
         "invalid UTF-8 in a string at line 1 column 112"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = read_settings_text(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.message);
    }
}

TEST(SettingsReader, ParsedArgumentsFollowTheSameRules) {
    EXPECT_EQ(*read_settings_value(nlohmann::json::parse(record())), minimal());
    EXPECT_EQ(read_settings_value(nlohmann::json::parse(R"({"afterCaptureAction": "open-editor"})"))
                  .error(),
              "missing field `selectionConfirmationMode`");
    // The literal becomes a JSON string value here; it is not parsed as JSON text.
    EXPECT_EQ(read_settings_value("abc").error(),
              "invalid type: string \"abc\", expected struct CaptureSettings");
    EXPECT_EQ(*read_app_locale_value("uk"), AppLocale::Uk);
    EXPECT_EQ(*read_app_locale_value(nlohmann::json::parse(R"({"en": null})")), AppLocale::En);
    EXPECT_FALSE(read_app_locale_value("de"));
    EXPECT_FALSE(read_app_locale_value(nullptr));
}

// Every value of every enumeration, and none or some for each optional text, survives a
// write and a read in both layouts.
TEST(SettingsReader, WrittenRecordsReadBackUnchanged) {
    int checked = 0;
    for (size_t action = 0; action < 5; ++action) {
        for (size_t mode = 0; mode < 2; ++mode) {
            for (size_t locale = 0; locale < 3; ++locale) {
                for (size_t compression = 0; compression < 3; ++compression) {
                    // Five bits switch the optional fields, and bits 1 and 2 each serve twice.
                    // With mask 5, launch_at_login is on, the folder and Ctrl+A are set, and
                    // keep_local is true because bit 2 is clear.
                    for (unsigned optional_mask = 0; optional_mask < 32; ++optional_mask) {
                        CaptureSettings s;
                        // The casts take the enumerators to be numbered from 0 without gaps, so
                        // the loop bounds have to grow with the enumerations.
                        s.after_capture_action = static_cast<AfterCaptureAction>(action);
                        s.selection_confirmation_mode =
                            static_cast<SelectionConfirmationMode>(mode);
                        s.locale = static_cast<AppLocale>(locale);
                        s.png_compression = static_cast<PngCompression>(compression);
                        s.launch_at_login = (optional_mask & 1) != 0;
                        s.keep_local = (optional_mask & 2) == 0;
                        const auto text = [&](unsigned bit, const char* value) {
                            return (optional_mask & bit) ? std::optional<std::string>(value)
                                                         : std::nullopt;
                        };
                        s.save_directory = text(1, "/home/u/Снимки \"x\"");
                        // An empty shortcut must stay distinct from an absent one, and the quotes
                        // and the backslash in these texts must survive escaping.
                        s.hotkeys = {text(2, "PrintScreen"), text(4, "Ctrl+A"), text(8, ""),
                                     text(16, "Win+\\")};
                        for (const std::string& written :
                             {write_settings_pretty(s), write_settings_compact(s)}) {
                            const auto read = read_settings_text(written);
                            ASSERT_TRUE(read) << written << ": " << read.error();
                            EXPECT_EQ(*read, s);
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // The product is 5760 reads; the count shows that no loop ended early or was skipped.
    EXPECT_EQ(checked, 5 * 2 * 3 * 3 * 32 * 2);
}

}  // namespace
}  // namespace kestrova
