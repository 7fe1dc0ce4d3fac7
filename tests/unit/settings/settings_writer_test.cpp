/*
 * Pins the exact text the settings writer produces, comparing whole strings so that key order,
 * spacing and null handling are all fixed. One test sends the defaults through the indented form,
 * the other sends changed defaults through the compact form. A new default, a renamed key or a
 * moved key fails here.
 */
#include "settings/settings_writer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SettingsWriter, PrettyDefaultsMatchTheFileLayoutByteForByte) {
    const std::string expected =
        "{\n"
        "  \"afterCaptureAction\": \"open-editor\",\n"
        "  \"selectionConfirmationMode\": \"immediate\",\n"
        "  \"locale\": \"ru\",\n"
        "  \"launchAtLogin\": false,\n"
        "  \"notificationsEnabled\": true,\n"
        "  \"saveDirectory\": null,\n"
        "  \"pngCompression\": \"balanced\",\n"
        "  \"keepLocal\": true,\n"
        "  \"hotkeys\": {\n"
        "    \"captureArea\": \"PrintScreen\",\n"
        "    \"captureScreen\": \"Ctrl+PrintScreen\",\n"
        "    \"captureWindow\": \"Alt+PrintScreen\",\n"
        "    \"recordVideo\": \"Shift+PrintScreen\"\n"
        "  }\n"
        "}";
    EXPECT_EQ(write_settings_pretty(default_capture_settings(AppLocale::Ru)), expected);
}

TEST(SettingsWriter, CompactHasNoWhiteSpaceAndEscapesTexts) {
    CaptureSettings settings = default_capture_settings(AppLocale::En);
    settings.after_capture_action = AfterCaptureAction::UploadAndCopyDirectLink;
    settings.save_directory = "C:\\Пикчи \"q\"\n\x01";
    // Clears the default keys, so each hotkey is written as null and its name still appears.
    settings.hotkeys = HotkeySettings{};
    EXPECT_EQ(
        write_settings_compact(settings),
        R"({"afterCaptureAction":"upload-and-copy-direct-link","selectionConfirmationMode":"immediate","locale":"en","launchAtLogin":false,"notificationsEnabled":true,"saveDirectory":"C:\\Пикчи \"q\"\n\u0001","pngCompression":"balanced","keepLocal":true,"hotkeys":{"captureArea":null,"captureScreen":null,"captureWindow":null,"recordVideo":null}})");
}

}  // namespace
}  // namespace kestrova
