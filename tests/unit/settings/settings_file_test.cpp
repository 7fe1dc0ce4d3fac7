/*
 * Checks loading and saving of the settings file through an App whose folders lie in a temporary
 * directory. Loading tells three situations apart: a good file is parsed, a missing one gives
 * defaults in the interface language unless an earlier product's file can be imported, and an
 * unreadable one gives Russian defaults with a notice on standard error. Loading leaves an
 * unreadable file in place; the first save moves it aside before the new record takes its name.
 */
#include "settings/settings_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "handle/app.h"
#include "settings/settings_writer.h"
#include "support/damaged_files.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// The upload action and the English locale both differ from the Russian defaults, so a test can
// tell a file that was read from one that was given up.
constexpr const char* kValid =
    R"({"afterCaptureAction": "upload-and-copy-share-link", "selectionConfirmationMode": "manual", "locale": "en"})";

class SettingsFile : public ::testing::Test {
  protected:
    SettingsFile() {
        log_init(home / "logs");
        app.folders.local_app_data = home / "share";
        app.folders.data = home / "share/com.kestrova.app";
        // English here separates two kinds of default: with no file the locale follows LANG and is
        // En, while an unreadable file gives Ru in spite of it.
        app.env = {{"LANG", "en_US.UTF-8"}};
    }
    ~SettingsFile() override { log_close_for_tests(); }

    fs::path file() const { return app.folders.data / "settings.json"; }
    fs::path earlier() const { return home / "share/com.tessivar.app/settings.json"; }
    std::string log_text() { return read_file(home / "logs/kestrova.log"); }

    // The load's answer and what it printed on standard error.
    std::pair<Result<CaptureSettings, AppError>, std::string> load() {
        // A capture has to end before the next one starts, so both halves stay in this one helper.
        // The text is collected only after load_settings has returned, so it holds everything the
        // load printed.
        testing::internal::CaptureStderr();
        auto settings = load_settings(app);
        return {std::move(settings), testing::internal::GetCapturedStderr()};
    }

    std::vector<fs::path> aside_copies() const {
        std::vector<fs::path> found;
        // The iterator throws when the folder is missing, so call this only once the data folder
        // exists.
        for (const auto& entry : fs::directory_iterator(app.folders.data)) {
            if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    TempDir home;
    App app;
};

TEST_F(SettingsFile, WithoutAFileTheLocaleFollowsTheInterfaceLanguageAndNothingIsWritten) {
    struct Case {
        std::map<std::string, std::string> env;
        AppLocale locale;
    };
    // LANGUAGE comes first, and the first entry of its list decides: uk:en gives Uk although
    // LC_ALL is English. An empty LANGUAGE is passed over, and LC_MESSAGES wins over LANG. German,
    // C or no variable at all falls back to Ru.
    const Case cases[] = {
        {{{"LANG", "uk_UA.UTF-8"}}, AppLocale::Uk},
        {{{"LANG", "en_US.UTF-8"}}, AppLocale::En},
        {{{"LC_MESSAGES", "en_GB"}, {"LANG", "ru_RU.UTF-8"}}, AppLocale::En},
        {{{"LANG", "ru_RU.UTF-8"}}, AppLocale::Ru},
        {{{"LANG", "de_DE.UTF-8"}}, AppLocale::Ru},
        {{{"LANG", "C"}}, AppLocale::Ru},
        {{}, AppLocale::Ru},
        {{{"LANGUAGE", "uk:en"}, {"LC_ALL", "en_US.UTF-8"}}, AppLocale::Uk},
        {{{"LANGUAGE", ""}, {"LC_ALL", "en_US.UTF-8"}}, AppLocale::En},
    };
    for (const Case& c : cases) {
        app.env = c.env;
        // A second load would give itself away if the first had left a file or a notice behind.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto [settings, notices] = load();
            ASSERT_TRUE(settings);
            EXPECT_EQ(*settings, default_capture_settings(c.locale));
            EXPECT_EQ(notices, "");
        }
        EXPECT_FALSE(fs::exists(app.folders.data));
    }
}

TEST_F(SettingsFile, ReadsTheFileWithOrWithoutAByteOrderMark) {
    for (const std::string& content : {std::string(kValid), "\xEF\xBB\xBF" + std::string(kValid),
                                       std::string(kValid) + "\n\n"}) {
        fs::create_directories(app.folders.data);
        write_file(file(), content);
        const auto [settings, notices] = load();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->locale, AppLocale::En);
        EXPECT_EQ(settings->after_capture_action, AfterCaptureAction::UploadAndCopyShareLink);
        EXPECT_EQ(notices, "");
        EXPECT_TRUE(after_capture_uploads(app));
    }
}

TEST_F(SettingsFile, AnUnreadableFileGivesRussianDefaultsAndIsKeptAsideBeforeTheFirstSave) {
    // The rows fail at different stages. An empty file counts as damaged, not absent, and {} is
    // valid JSON without the required fields. Others hold an unknown value, text after the record,
    // a cut-off record or broken UTF-8: \xC3( lacks a continuation byte and \xE2\x82 lacks the
    // third byte of its sequence. One bad string is enough to refuse the whole record.
    const std::string contents[] = {
        "",
        "{}",
        R"({"afterCaptureAction": "share", "selectionConfirmationMode": "manual"})",
        std::string(kValid) + "\nnot json",
        std::string(kValid).substr(0, 40),
        "\"\xFF\"",
        R"({"afterCaptureAction": "open-editor", "selectionConfirmationMode": "manual", )"
        "\"launchAtLogin\": \"\xFF\"}",
        R"({"afterCaptureAction": "open-editor", "selectionConfirmationMode": "manual", )"
        "\"saveDirectory\": \"/home/\xC3(\"}",
        R"({"afterCaptureAction": "open-editor", "selectionConfirmationMode": "manual", )"
        "\"hotkeys\": {\"captureArea\": \"Ctrl+\xE2\x82\"}}",
        R"({"afterCaptureAction": "open-editor", "selectionConfirmationMode": "manual", "\xFF": 1})",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        fs::remove_all(app.folders.data);
        fs::create_directories(app.folders.data);
        write_file(file(), content);
        const auto [settings, notices] = load();
        ASSERT_TRUE(settings);
        EXPECT_EQ(*settings, default_capture_settings(AppLocale::Ru));
        // The reason in brackets differs from row to row, so only the text around it is compared.
        EXPECT_TRUE(notices.starts_with("[Kestrova] " + file().string() + " is unreadable ("));
        EXPECT_TRUE(notices.ends_with("); continuing with defaults\n"));
        // Loading must leave the bytes alone: until a save, the user's file is still there to be
        // repaired by hand.
        EXPECT_EQ(read_file(file()), content);
        EXPECT_FALSE(after_capture_uploads(app));
        EXPECT_TRUE(aside_copies().empty());

        ASSERT_TRUE(save_settings(app, *settings));
        const auto copies = aside_copies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_file(copies[0]), content);
        EXPECT_EQ(read_file(file()), write_settings_pretty(*settings));
        // The next save finds a readable file and keeps no further copy.
        ASSERT_TRUE(save_settings(app, *settings));
        EXPECT_EQ(aside_copies().size(), 1u);
    }
}

TEST_F(SettingsFile, ImportsTheEarlierProductsFileOnceByteForByte) {
    // The byte order mark would be lost if the import parsed and rewrote the record, so equal
    // bytes show a plain copy.
    const std::string bytes = "\xEF\xBB\xBF" + std::string(kValid);
    fs::create_directories(earlier().parent_path());
    write_file(earlier(), bytes);

    const auto [settings, notices] = load();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->locale, AppLocale::En);
    EXPECT_EQ(notices, "[Kestrova] Imported settings from " + earlier().string() + "\n");
    EXPECT_EQ(read_file(file()), bytes);
    EXPECT_EQ(read_file(earlier()), bytes);

    // The settings file now exists, so a change to the earlier file has no effect and no notice
    // appears.
    write_file(
        earlier(),
        R"({"afterCaptureAction": "save-locally", "selectionConfirmationMode": "immediate"})");
    const auto [again, quiet] = load();
    EXPECT_EQ(again->after_capture_action, AfterCaptureAction::UploadAndCopyShareLink);
    EXPECT_EQ(quiet, "");
}

TEST_F(SettingsFile, AnEarlierFileThatCannotBeImportedCountsAsAbsent) {
    fs::create_directories(earlier().parent_path());
    write_file(earlier(), "{not json");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto [settings, notices] = load();
        ASSERT_TRUE(settings);
        // En and not Ru: a bad earlier file is treated as no file, so the locale comes from LANG.
        EXPECT_EQ(*settings, default_capture_settings(AppLocale::En));
        EXPECT_EQ(notices.find("Imported"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(file()));
    const std::string log = log_text();
    const std::string line = "ERROR [settings] could not import " + earlier().string() +
                             ": key must be a string at line 1 column 2; using the defaults";
    // Both loads met the same bad file, yet only one line may be logged: find and rfind give the
    // same position only when there is a single match.
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line));  // logged once

    // A folder in place of the earlier file: no import at all.
    fs::remove(earlier());
    fs::create_directories(earlier());
    const auto [settings, notices] = load();
    EXPECT_EQ(*settings, default_capture_settings(AppLocale::En));
    EXPECT_FALSE(fs::exists(file()));
}

// What cannot be read as a file at all gives the same defaults as what cannot be parsed; the
// first save moves it aside whole (nothing of it is read, followed or lost) and writes anew.
TEST_F(SettingsFile, WhatCannotBeReadGivesDefaultsAndIsMovedAsideByTheFirstSave) {
    for (const auto& c : test::kUnreadableCases) {
        // A kind of damage that cannot be set up where the test runs is skipped, not failed.
        if (!test::can_make(c.kind)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        fs::remove_all(app.folders.data);
        fs::create_directories(app.folders.data);
        test::make_unreadable(file(), c.kind, kStateFileLimit);
        // Taken before the load and compared with the moved copy later, so neither the load nor
        // the move may alter what was there.
        const std::string before = test::what_is_at(file());

        const auto [settings, notices] = load();
        ASSERT_TRUE(settings);
        EXPECT_EQ(*settings, default_capture_settings(AppLocale::Ru));
        EXPECT_TRUE(notices.starts_with("[Kestrova] " + file().string() + " is unreadable (" +
                                        std::string(c.reason)))
            << notices;
        EXPECT_NE(log_text().find("ERROR [settings] " + file().string() + " is unreadable ("),
                  std::string::npos);
        EXPECT_FALSE(after_capture_uploads(app));

        ASSERT_TRUE(save_settings(app, default_capture_settings(AppLocale::En)));
        EXPECT_EQ(read_file(file()),
                  write_settings_pretty(default_capture_settings(AppLocale::En)));
        const auto copies = aside_copies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test::what_is_at(copies[0]), before);
        EXPECT_NE(log_text().find("INFO [settings] moved the unreadable " + file().string() +
                                  " aside as " + copies[0].string()),
                  std::string::npos);
        // English comes back from the new record, which shows that the file can be read again and
        // the Russian defaults no longer apply.
        EXPECT_EQ(load().first->locale, AppLocale::En);
    }
}

// A save replaces the link with the settings file itself; the linked file keeps its bytes.
TEST_F(SettingsFile, ALinkToAFileIsReadButNeverWrittenThrough) {
    const fs::path target = home / "elsewhere/settings.json";
    fs::create_directories(target.parent_path());
    fs::create_directories(app.folders.data);
    write_file(target, kValid);
    fs::create_symlink(target, file());
    EXPECT_EQ(load().first->locale, AppLocale::En);

    ASSERT_TRUE(save_settings(app, default_capture_settings(AppLocale::Uk)));
    // is_symlink looks at the entry itself. The save put a new file under this name instead of
    // opening the link, which is why the target keeps its first text.
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(file()), write_settings_pretty(default_capture_settings(AppLocale::Uk)));
    EXPECT_EQ(read_file(target), kValid);
}

TEST_F(SettingsFile, SaveCreatesTheFolderAndWritesThePrettyTextPrivately) {
    CaptureSettings settings = default_capture_settings(AppLocale::Uk);
    settings.save_directory = "/home/u/Знімки";
    ASSERT_TRUE(save_settings(app, settings));
    EXPECT_EQ(read_file(file()), write_settings_pretty(settings));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(*load_settings(app), settings);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(app.folders.data), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kestrova
