// The page and the back end agree on names and payloads: every command the dispatcher
// registers is one the page knows, every event the back end sends is one the page listens
// for by that name, and the payloads the back end writes are ones the page's checks accept
// (the page side reads the fixtures written here).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/records.h"
#include "cloud/account.h"
#include "cloud/account_profile.h"
#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "errors/app_error.h"
#include "events/events.h"
#include "handle/app.h"
#include "hotkeys/shortcut.h"
#include "updates/update_check.h"
#include "video/recorder.h"

namespace kestrova {
namespace {

// Parses a whole JSON file. A path that can't be opened gives a stream with nothing in it, which
// the parser rejects with an exception, so a missing page export fails the test instead of looking
// like an empty list.
nlohmann::json read_json(const char* path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// The tests take two string arrays out of this file, "commands" and "events". It is read anew on
// each call.
nlohmann::json page_names() {
    return read_json(KESTROVA_PAGE_NAMES);
}

// Turns a kind into words so that a mismatch between the two command maps prints as readable text.
// The switch has no default label, which lets a compiler warn when a new kind isn't handled here.
const char* kind_name(CommandKind kind) {
    switch (kind) {
        case CommandKind::Inline:
            return "inline";
        case CommandKind::InlineAnsweringLater:
            return "inline, answering later";
        case CommandKind::Task:
            return "task";
    }
    // Reached only by a value outside the cases above; "?" equals no text the table below can
    // produce, so such a command shows up as a difference.
    return "?";
}

using CommandKinds = std::map<std::string, std::string>;

// How each command runs. Whatever waits on the network, a dialog, the keyboard, a large image
// encoding or the updater must be a task: run inline it would hold the main thread, and with it
// every window, until it ends. The area confirmation is decoded at once and answered when its
// pipeline ends off the main thread.
CommandKinds expected_command_kinds() {
    // The trailing underscore is there because `inline` is a keyword.
    constexpr auto inline_ = CommandKind::Inline;
    constexpr auto later = CommandKind::InlineAnsweringLater;
    constexpr auto task = CommandKind::Task;
    const std::pair<const char*, CommandKind> table[] = {
        {"account_forgot_password_command", task},
        {"account_login_command", task},
        {"account_logout_command", task},
        {"account_refresh_command", task},
        {"account_register_command", task},
        {"account_state_command", inline_},
        {"cancel_hotkey_recording_command", inline_},
        {"cancel_region_capture_command", inline_},
        {"cancel_video_command", inline_},
        {"capture_present_command", inline_},
        {"check_for_update_command", task},
        {"confirm_region_capture_command", later},
        {"copy_editor_png_command", task},
        {"delete_capture_command", inline_},
        {"delete_captures_command", task},
        {"delete_cloud_copy_command", task},
        {"get_capture_settings_command", inline_},
        {"get_hotkey_statuses", inline_},
        {"get_region_overlay_command", inline_},
        {"install_update_command", task},
        {"list_captures_command", inline_},
        {"log_editor_debug_command", inline_},
        {"open_capture_command", inline_},
        {"pick_save_directory_command", task},
        {"record_hotkey_command", task},
        {"resolved_save_directory_command", inline_},
        {"reveal_capture_command", inline_},
        {"save_capture_settings_command", inline_},
        {"save_editor_png_command", task},
        {"send_feedback_command", task},
        {"set_capture_favorite_command", inline_},
        {"set_locale", inline_},
        {"show_region_overlay_command", inline_},
        {"stop_video_command", inline_},
        {"upload_capture_command", task},
        {"video_status_command", inline_},
    };
    CommandKinds kinds;
    for (const auto& [name, kind] : table) {
        // `emplace` keeps the first row of a name and returns false for a second one. The
        // expectation then fails the calling test without ending it, so the comparison still runs
        // on the rest of the table.
        EXPECT_TRUE(kinds.emplace(name, kind_name(kind)).second) << "listed twice: " << name;
    }
    return kinds;
}

// Compares three lists: what the dispatcher registered, the table above and the page's names. The
// first comparison covers names and kinds, the second covers names, so together they tie the
// registrations to the page.
TEST(PageContract, TheRegisteredCommandsAreThePagesOwnEachRunningAsListed) {
    App app;
    // The function passed here drops the work it is given. No command is invoked in this test;
    // only the list of registrations is read.
    Dispatcher commands(app, [](std::function<void()>) {});
    register_all_commands(commands);

    CommandKinds registered;
    for (const auto& command : commands.registered_commands()) {
        registered.emplace(command.name, kind_name(command.kind));
    }
    const CommandKinds expected = expected_command_kinds();
    // Only the commands that differ, so a failure names them.
    CommandKinds registered_only;
    CommandKinds listed_only;
    // Both maps are sorted by name, as `set_difference` requires, and their entries compare by
    // name and then kind. A command with a changed kind therefore lands in both results: if
    // "set_locale" were registered as "task", that pair would appear in `registered_only` and the
    // pair with "inline" in `listed_only`.
    std::set_difference(registered.begin(), registered.end(), expected.begin(), expected.end(),
                        std::inserter(registered_only, registered_only.end()));
    std::set_difference(expected.begin(), expected.end(), registered.begin(), registered.end(),
                        std::inserter(listed_only, listed_only.end()));
    EXPECT_EQ(registered_only, CommandKinds{})
        << "registered so, but listed otherwise or not at all";
    EXPECT_EQ(listed_only, CommandKinds{}) << "listed so, but registered otherwise or not at all";

    const auto page = page_names()["commands"].get<std::vector<std::string>>();
    std::set<std::string> listed;
    for (const auto& [name, kind] : expected) {
        listed.insert(name);
    }
    // The sets below hide repeats, so the sizes are compared as well: with 36 commands in the
    // table, a page list naming one of them twice has 37 entries but the same set.
    EXPECT_EQ(page.size(), listed.size());
    EXPECT_EQ(std::set<std::string>(page.begin(), page.end()), listed);
}

// The comparison works both ways: an event the page doesn't know fails it, and so does a page name
// missing from `sent`. The list is kept by hand, so a new event constant has to be added here too.
// Order and repeats don't count.
TEST(PageContract, EveryEventNameIsOneThePageListensFor) {
    const auto names = page_names()["events"].get<std::vector<std::string>>();
    const std::vector<std::string> sent = {
        kHotkeyStatusEvent,     kNavigateSettingsEvent, kNavigateHistoryEvent,
        kCaptureCompletedEvent, kCaptureUploadedEvent,  kCaptureErrorEvent,
        kUploadProgressEvent,   kUpdateAvailableEvent,  kVideoStartedEvent,
        kVideoSavedEvent,       kVideoUploadingEvent,   kRegionSessionEvent,
    };
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              std::set<std::string>(sent.begin(), sent.end()));
}

// A round trip for shortcuts: the text is put together from modifiers and a key name, parsed, and
// shown again, and the result must be the same text, character for character.
TEST(PageContract, EveryKeyNameThePageRecordsParsesAndShowsBackUnderEveryModifierSet) {
    const auto keys =
        read_json(KESTROVA_PAGE_KEY_NAMES)["keyNames"].get<std::vector<std::string>>();
    // With an empty list the loops below would check nothing and the test would pass.
    ASSERT_FALSE(keys.empty());
    const std::string modifiers[] = {"Ctrl", "Alt", "Shift", "Win"};
    for (const std::string& key : keys) {
        // Each of the 16 values is a set of modifiers, one per bit. For example, 5 is binary 0101
        // and gives "Ctrl+Shift+" before the key, while 0 leaves the bare key, which has to parse
        // as well.
        for (unsigned set = 0; set < 16; ++set) {
            std::string text;
            for (unsigned bit = 0; bit < 4; ++bit) {
                if (set & (1u << bit)) {
                    text += modifiers[bit] + "+";
                }
            }
            text += key;
            const auto parsed = parse_shortcut(text);
            // This ends the test on a failed parse, because the next line dereferences the result.
            ASSERT_TRUE(parsed.has_value()) << text;
            // The modifiers were joined in the order Ctrl, Alt, Shift, Win, so the display text
            // has to use that order too.
            EXPECT_EQ(shortcut_display_text(*parsed), text);
        }
    }
}

// Replaces a fixture of the same name left by an earlier run. The ordered JSON type keeps the
// fields in the order the serializer wrote them, and the temporary stream is closed at the end of
// its statement, so the file is complete when this returns.
void write_fixture(const std::string& name, const nlohmann::ordered_json& payload) {
    const std::filesystem::path folder = KESTROVA_PAYLOAD_FIXTURES;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (name + ".json")) << payload.dump();
}

// The payloads come from the back end's own serializers and aren't compared with anything here; a
// renamed or dropped field reaches the page's checks through these files. Several events are
// written twice, with an optional value present and absent, because the page has to accept both.
TEST(PageContract, WritesOnePayloadFixturePerEvent) {
    write_fixture("capture-error-with-path",
                  serialize_app_error(app_error_with_path(ErrorCode::FileWrite,
                                                          "/home/user/Pictures/Kestrova/a.png",
                                                          "No space left on device")));
    write_fixture("capture-error-without-path",
                  serialize_app_error(app_error_message(ErrorCode::ScreenCapture,
                                                        "XShmGetImage failed with X error 8")));
    write_fixture("capture-completed", serialize_capture_completed(
                                           {"20261216-061500-123", "/cache/captures/a.png", 1920,
                                            1080, 1.25, "DP-1", "2026-12-16T06:15:00.123+02:00"}));
    // Without a direct link the fourth value repeats the share link; in the next fixture, which
    // has one, it repeats the direct link.
    write_fixture("capture-uploaded-without-direct-link",
                  serialize_capture_uploaded({"cloud-1", "https://share/s/1", std::nullopt,
                                              "https://share/s/1", std::nullopt}));
    write_fixture("capture-uploaded",
                  serialize_capture_uploaded({"cloud-2", "https://share/s/2", "https://cdn/2.png",
                                              "https://cdn/2.png", "2027-01-01T00:00:00Z"}));
    write_fixture("hotkey-status",
                  serialize_hotkey_status({HotkeyAction::CaptureWindow, "Alt+PrintScreen",
                                           HotkeyStatusKind::Conflict, std::nullopt}));
    // A hotkey with no shortcut carries an empty text rather than an absent value, unlike the
    // optional last field.
    write_fixture("hotkey-status-without-shortcut",
                  serialize_hotkey_status(
                      {HotkeyAction::RecordVideo, "", HotkeyStatusKind::Disabled, std::nullopt}));
    write_fixture("upload-progress",
                  serialize_upload_progress({"20261216-061500-123", 4096, 1048576}));
    write_fixture("update-available", serialize_update_available({"0.2.0", std::nullopt}));
    write_fixture("video-saved", serialize_video_saved({"/home/user/Videos/rec.mp4", 12, 734003}));
    // The number is far above 4294967295, so a field narrowed to 32 bits on the way would show in
    // the fixture.
    write_fixture("video-started", serialize_video_started(1781000000250));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTROVA_PAYLOAD_FIXTURES) /
                                        "video-saved.json"));
}

TEST(PageContract, WritesTheRecordingStatusTheBarReads) {
    write_fixture("video-status-recording", serialize_video_status({true, 1781000000250}));
    // The idle status is a default-built one, so this fixture also records what the defaults
    // serialize to.
    write_fixture("video-status-idle", serialize_video_status({}));
}

// For serializers that return text. Parsing it first means invalid JSON throws and fails the test,
// and the ordered type keeps the serializer's field order; its spacing is lost when the value is
// dumped again.
void write_fixture_text(const std::string& name, const std::string& json_text) {
    write_fixture(name, nlohmann::ordered_json::parse(json_text));
}

// The optional is spelled out so that `answer_json` is called with the type of an answer that may
// be missing. Both fixtures hold an update; they differ in whether it has notes.
TEST(PageContract, WritesTheUpdateChecksAnswer) {
    write_fixture("update-info-with-notes",
                  answer_json(std::optional<UpdateInfo>(UpdateInfo{"0.2.0", "Faster uploads"})));
    write_fixture("update-info-without-notes",
                  answer_json(std::optional<UpdateInfo>(UpdateInfo{"0.2.0", std::nullopt})));
}

// The base of the catalog fixtures. Kind, title, favorite, duration and cloud copy aren't set
// here, so they keep the record's defaults. The id, the day folder in the path and the creation
// time all tell the same moment, 06:15:00.123 on 2026-12-16.
CaptureRecord image_record() {
    CaptureRecord record;
    record.id = "20261216-061500-123";
    record.file_path = "/home/user/.local/share/com.kestrova.app/captures/2026-12-16/a.png";
    record.thumbnail_path = "/home/user/.local/share/com.kestrova.app/thumbnails/a.png";
    record.width = 1920;
    record.height = 1080;
    record.created_at = "2026-12-16T06:15:00.123+02:00";
    record.source = CaptureSource::Region;
    return record;
}

// Each variant is a copy of an earlier record with some fields changed, so the order of the copies
// matters: a later one inherits whatever its source held at that point.
TEST(PageContract, WritesTheCatalogAnswers) {
    const CaptureRecord image = image_record();

    CaptureRecord video = image;
    video.id = "recording-20261216-061700";
    video.kind = CaptureKind::Video;
    video.duration_seconds = 75;
    video.file_path = "/home/user/Videos/Kestrova/recording-20261216-061700.mp4";
    video.thumbnail_path.reset();
    video.source = CaptureSource::Screen;
    video.title = "Recording";
    video.favorite = true;

    // Copied after the edits above, so it keeps the title, the favorite mark and the 75 seconds,
    // and differs from `video` in its id and in having a thumbnail.
    CaptureRecord video_with_thumbnail = video;
    video_with_thumbnail.id = "recording-20261216-062000";
    video_with_thumbnail.thumbnail_path =
        "/home/user/.local/share/com.kestrova.app/thumbnails/v.png";

    CaptureRecord cloud_only = image;
    cloud_only.id = "20261215-101010-001";
    // A missing local file is an empty text, while a missing thumbnail is an absent value; the
    // page meets both forms in this one record.
    cloud_only.file_path.clear();
    cloud_only.thumbnail_path.reset();
    cloud_only.source = CaptureSource::Window;
    cloud_only.cloud = CloudCopy{"cloud-7", "https://share/s/7", "2027-01-01T00:00:00Z",
                                 "https://cdn/7-thumb.png"};

    write_fixture_text("catalog-record-image", serialize_capture_record(image, JsonForm::Compact));
    write_fixture_text("catalog-record-video", serialize_capture_record(video, JsonForm::Compact));
    write_fixture_text("catalog-record-video-with-thumbnail",
                       serialize_capture_record(video_with_thumbnail, JsonForm::Compact));
    write_fixture_text("catalog-record-cloud-only",
                       serialize_capture_record(cloud_only, JsonForm::Compact));
    // What is left once the cloud copy is gone as well: no file, no thumbnail and no cloud entry,
    // a record the page must still accept.
    CaptureRecord cloud_copy_deleted = cloud_only;
    cloud_copy_deleted.cloud.reset();
    write_fixture_text("catalog-record-cloud-copy-deleted",
                       serialize_capture_record(cloud_copy_deleted, JsonForm::Compact));
    // The number after the records is 3 here and 0 for the empty page, matching the records
    // listed.
    write_fixture_text("catalog-page", serialize_capture_page({{video, image, cloud_only}, 3}));
    write_fixture_text("catalog-page-empty", serialize_capture_page({{}, 0}));

    // A mixed outcome: one id deleted, and one that failed together with its own error, so the
    // page's check sees both lists filled.
    DeleteResult result;
    result.deleted = {image.id};
    result.failed = {{cloud_only.id, app_error_message(ErrorCode::Network, "connection refused")}};
    write_fixture_text("delete-result", serialize_delete_result(result));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTROVA_PAYLOAD_FIXTURES) /
                                        "delete-result.json"));
}

TEST(PageContract, WritesTheAccountState) {
    AccountState signed_in;
    signed_in.signed_in = true;
    signed_in.account = Account{"Olena Kovalenko", "olena@example.com", false};
    write_fixture_text("account-state-signed-in", serialize_account_state(signed_in));

    // Signed out after a sign-out: the cached profile still names the last account.
    AccountState signed_out_with_profile = signed_in;
    signed_out_with_profile.signed_in = false;
    // The account is optional; it can be dereferenced here because this state was copied from one
    // that has it set.
    signed_out_with_profile.account->email_verified = true;
    write_fixture_text("account-state-signed-out",
                       serialize_account_state(signed_out_with_profile));
    write_fixture_text("account-state-never-signed-in", serialize_account_state(AccountState{}));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTROVA_PAYLOAD_FIXTURES) /
                                        "account-state-never-signed-in.json"));
}

// The two results differ in the claimed number, 3 and 0, and in whether the e-mail address is
// verified, so the page reads both values of that flag.
TEST(PageContract, WritesTheLoginResult) {
    write_fixture_text("login-result",
                       serialize_login_result(
                           LoginResult{Account{"Olena Kovalenko", "olena@example.com", false}, 3}));
    write_fixture_text("login-result-nothing-claimed",
                       serialize_login_result(
                           LoginResult{Account{"Olena Kovalenko", "olena@example.com", true}, 0}));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KESTROVA_PAYLOAD_FIXTURES) /
                                        "login-result-nothing-claimed.json"));
}

}  // namespace
}  // namespace kestrova
