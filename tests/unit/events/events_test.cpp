/*
 * Checks the events sent to the page in two steps. The serializers are first compared as exact
 * JSON text, without any shell. Then the emitters are run against a recording shell, which keeps
 * each event name and payload in the order sent and can be told to fail. Together they pin down
 * what the page receives: event names, key order, and null for values that are absent.
 */
#include "events/events.h"

#include <cmath>

#include <gtest/gtest.h>

#include "unit/events/recording_shell.h"

namespace kestrova {
namespace {

using test::RecordingShell;

TEST(PageEvents, PayloadsAreExact) {
    struct Case {
        const char* what;
        // ordered_json keeps the order in which the serializer added its keys, so comparing the
        // dumped text checks key order as well as values.
        nlohmann::ordered_json payload;
        const char* json;
    };
    // Absent optionals are written as null and their keys stay in place. JSON has no NaN, so a
    // scale that is not a number becomes null too. "afterAction" is not among the inputs: the
    // serializer adds it itself. The progress total is the largest uint64_t, which would show any
    // detour through a signed or floating type.
    const Case cases[] = {
        {"status without a shortcut",
         serialize_hotkey_status(
             {HotkeyAction::RecordVideo, "", HotkeyStatusKind::Disabled, std::nullopt}),
         R"({"action":"record-video","shortcut":"","status":"disabled","message":null})"},
        {"registered status",
         serialize_hotkey_status({HotkeyAction::CaptureScreen, "Ctrl+PrintScreen",
                                  HotkeyStatusKind::Registered, std::nullopt}),
         R"({"action":"capture-screen","shortcut":"Ctrl+PrintScreen","status":"registered","message":null})"},
        {"capture completed",
         serialize_capture_completed(
             {"capture-1", "/tmp/a b.png", 1920, 1080, 1.25, "m0", "2026-12-16T05:00:00+02:00"}),
         R"({"id":"capture-1","filePath":"/tmp/a b.png","width":1920,"height":1080,"scaleFactor":1.25,"monitorId":"m0","createdAt":"2026-12-16T05:00:00+02:00","afterAction":"open-editor"})"},
        {"capture completed with a scale that is not finite",
         serialize_capture_completed({"c", "p", 1, 2, std::nan(""), "m", "t"}),
         R"({"id":"c","filePath":"p","width":1,"height":2,"scaleFactor":null,"monitorId":"m","createdAt":"t","afterAction":"open-editor"})"},
        {"uploaded without a direct link",
         serialize_capture_uploaded(
             {"cloud-9", "https://s/x", std::nullopt, "https://s/x", std::nullopt}),
         R"({"id":"cloud-9","shareUrl":"https://s/x","directUrl":null,"copiedUrl":"https://s/x","expiresAt":null})"},
        {"uploaded with every link",
         serialize_capture_uploaded(
             {"c", "https://s/x", "https://d/x.png", "https://d/x.png", "2027-01-01T00:00:00Z"}),
         R"({"id":"c","shareUrl":"https://s/x","directUrl":"https://d/x.png","copiedUrl":"https://d/x.png","expiresAt":"2027-01-01T00:00:00Z"})"},
        {"upload progress", serialize_upload_progress({"c", 10, 18446744073709551615ull}),
         R"({"id":"c","sent":10,"total":18446744073709551615})"},
        {"update without notes", serialize_update_available({"0.2.0", std::nullopt}),
         R"({"version":"0.2.0","notes":null})"},
        {"video saved", serialize_video_saved({"/v/recording.mp4", 61, 123456}),
         R"({"path":"/v/recording.mp4","seconds":61,"bytes":123456})"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same expectation.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.payload.dump(), c.json);
    }
}

TEST(PageEvents, EmittersSendTheirNameAndPayload) {
    RecordingShell shell;
    // Each emit must succeed before the next, because the events are later matched by position and
    // one gap would shift all that follow.
    ASSERT_TRUE(emit_navigate_settings(shell));
    ASSERT_TRUE(emit_navigate_history(shell));
    ASSERT_TRUE(emit_video_uploading(shell));
    ASSERT_TRUE(emit_region_session(shell));
    // The payload is the bare number and not an object with a key.
    ASSERT_TRUE(emit_video_started(shell, 1767000000000ull));
    ASSERT_TRUE(emit_capture_error(shell, app_error_message(ErrorCode::ScreenCapture, "x")));
    ASSERT_TRUE(emit_hotkey_status_event(shell, {HotkeyAction::CaptureArea, "PrintScreen",
                                                 HotkeyStatusKind::Conflict, std::nullopt}));

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"kestrova://navigate-settings", "null"},
        {"kestrova://navigate-history", "null"},
        {"kestrova://video-uploading", "null"},
        {"kestrova://region-session", "null"},
        {"kestrova://video-started", "1767000000000"},
        {"kestrova://capture-error", R"({"code":"screen-capture","detail":"x"})"},
        {"kestrova://hotkey-status",
         R"({"action":"capture-area","shortcut":"PrintScreen","status":"conflict","message":null})"},
    };
    // A fatal check, because the loop below indexes the recorded events by the expected length and
    // would read past the end if one were missing.
    ASSERT_EQ(shell.emitted.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shell.emitted[i].event, expected[i].first);
        EXPECT_EQ(shell.emitted[i].payload, expected[i].second);
    }
}

TEST(PageEvents, EmitFailureReachesTheCaller) {
    RecordingShell shell;
    // Makes the recording shell refuse the event. The emitter has to hand this text back unchanged
    // instead of dropping it, so that the caller can decide what to do.
    shell.emit_error = "no windows";
    const auto result = emit_navigate_history(shell);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no windows");
}

}  // namespace
}  // namespace kestrova
