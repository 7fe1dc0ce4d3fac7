// The area session through the real dispatcher: a fake monitor and screen are frozen, the
// overlay is created and moved on a fake shell, and confirmed selections go through the real
// pipeline into temp folders, where the written picture is read back.
#include "capture/session.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_shell.h"
#include "platform/memory_assets.h"
#include "png/png.h"
#include "screen/screen.h"
#include "settings/settings_file.h"
#include "support/picture_check.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/tasks.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeShell;

// Holds one command's outcome. The body is JSON text in both cases: a refusal is a quoted string
// such as "no active region capture", and a success without a result is null. A default Answer
// counts as a failure, so a call that was never answered cannot pass as ok.
struct Answer {
    bool ok = false;
    std::string body;
};

// One call's answer, which may arrive from another thread.
class AnswerBox {
  public:
    // The responder keeps a pointer to this box, so the box must stay alive until the answer is
    // in. Notifying while the lock is still held means the waiter cannot return and destroy the
    // condition variable before notify_all is done with it.
    Responder responder() {
        return Responder([this](bool ok, std::string body) {
            std::lock_guard lock(mutex_);
            answer_ = Answer{ok, std::move(body)};
            changed_.notify_all();
        });
    }
    Answer wait() {
        std::unique_lock lock(mutex_);
        // The predicate also covers an answer that came before the wait began, which is the normal
        // case when the command runs on the calling thread. The 20 seconds only bound a hang.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return answer_.has_value(); });
        EXPECT_TRUE(answer_.has_value());
        // EXPECT does not leave the function, so a missing answer still gets here and is turned
        // into a failed, empty Answer instead of reading an empty optional.
        return answer_.value_or(Answer{});
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Answer> answer_;
};

// Each test gets its own App, wired to the fakes and to folders below one temp folder, so that
// sessions, log lines and pictures of one test never reach another. The member order matters for
// destruction: the temp folder is declared first and goes last, after everything that may still
// use files in it.
class AreaSession : public ::testing::Test {
  protected:
    // The dispatcher's executor runs a task at once on the thread that hands it over, so the tests
    // need no pump or extra thread to get a command's work done.
    AreaSession() : commands(app, [](std::function<void()> task) { task(); }) {
        app.folders.data = dir / "data";
        app.folders.config_home = dir / "config";
        app.folders.cache = dir / "cache";
        app.folders.logs = dir / "logs";
        app.folders.pictures = dir / "Pictures";
        // The app keeps plain pointers to the fixture's members. The shell, monitors and screen
        // are declared before it and therefore outlive it.
        app.shell = &shell;
        app.monitors = &monitors;
        app.screen = &screen;
        app.tasks = &tasks;
        // The log folder must be set by now. The log goes to a file there because the tests check
        // many outcomes through log_text().
        log_init(app.folders.logs);
        register_all_commands(commands);
        WindowOptions main;
        main.label = "main";
        // main_left_alone() reads this window without checking that it exists, so it has to be
        // added before any test body runs.
        shell.add_window(main);
        set_monitor(1.0);
        CaptureSettings settings = default_capture_settings(AppLocale::En);
        // With the editor as the action after a capture and no local copy kept, a confirmed crop
        // ends up in the cache's "editor-sessions" folder, which is where editor_pictures() looks
        // for it.
        settings.after_capture_action = AfterCaptureAction::OpenEditor;
        settings.keep_local = false;
        EXPECT_TRUE(save_settings(app, settings));
    }
    // The body runs before the members are destroyed, so the log file is closed while its temp
    // folder still exists.
    ~AreaSession() override { log_close_for_tests(); }

    void set_monitor(double scale) {
        // The size is in physical pixels: 64 x 48 at scale 2 is 32 x 24 logical. The origin is not
        // zero so that mixing up desktop and monitor positions changes the result.
        monitors.list = {DisplayMonitor{"DP-1", {100, 50}, {64, 48}, scale, true}};
    }

    // Invokes the command as the overlay window would, by giving its label as the caller, and
    // blocks until the answer is in. The box lives on this stack frame, which is why the wait
    // happens here and not in the tests.
    Answer call(const std::string& command, json payload = json::object()) {
        AnswerBox box;
        commands.invoke(Invocation{command, "region-selector-primary", std::move(payload)},
                        box.responder());
        return box.wait();
    }

    // The rectangle is in logical units relative to the monitor, not to the desktop: x = 10 at
    // scale 1 is desktop column 110 on the fake monitor.
    Answer confirm(const std::string& monitor_id, double x, double y, double w, double h) {
        return call(
            "confirm_region_capture_command",
            json{{"monitorId", monitor_id},
                 {"logicalRect",
                  {{"origin", {{"x", x}, {"y", y}}}, {"size", {{"width", w}, {"height", h}}}}},
                 {"source", "enter"}});
    }

    // Reads the whole log since the fixture was made. A test that repeats a scenario has to
    // compare only the part added since, or it finds the lines of an earlier round.
    std::string log_text() const { return test::read_file(*app.folders.logs / "kestrova.log"); }

    bool session_stored() {
        // The session can be stored by a thread other than the test's, so each look at it takes
        // the state's mutex.
        std::lock_guard lock(app.region_capture->mutex);
        return app.region_capture->session.has_value();
    }

    // Whether the bytes the pages are answered with for each strip of the preview are its
    // file's.
    bool strips_held_as_written(const std::vector<std::string>& strips) {
        // An empty list counts as a failure; all_of alone would be true for it and hide a preview
        // that has no strips.
        return !strips.empty() && std::all_of(strips.begin(), strips.end(), [&](const auto& path) {
            std::error_code error;
            // The bytes are looked up by canonical path, which needs the file to exist. That holds
            // here because the same file is read for the comparison.
            const auto held = app.memory_assets->find(fs::canonical(path, error));
            const std::string file = test::read_file(path);
            return held && std::string(held->begin(), held->end()) == file;
        });
    }
    // Whether bytes are held for a strip of the preview, whose files may be gone.
    bool any_strip_held(const std::vector<std::string>& strips) {
        return std::any_of(strips.begin(), strips.end(), [&](const std::string& strip) {
            const fs::path path = strip;
            std::error_code error;
            // Only the folder is made canonical and the file name is added afterwards. Resolving
            // the full path would fail once the strip is deleted, and the lookup would then miss
            // bytes that are still held.
            return app.memory_assets->find(fs::canonical(path.parent_path(), error) /
                                           path.filename()) != nullptr;
        });
    }
    static bool any_exists(const std::vector<std::string>& paths) {
        return std::any_of(paths.begin(), paths.end(),
                           [](const std::string& path) { return fs::exists(path); });
    }

    std::string preview_path() {
        std::lock_guard lock(app.region_capture->mutex);
        // The value is copied out under the lock, so a test can still check the path after the
        // session is gone. Without a session it is empty.
        return app.region_capture->session ? app.region_capture->session->preview_path : "";
    }
    std::vector<std::string> preview_strips() {
        std::lock_guard lock(app.region_capture->mutex);
        return app.region_capture->session ? app.region_capture->session->preview_strips
                                           : std::vector<std::string>{};
    }

    // Whether "main", visible as the session began, is still visible and was never asked to
    // hide, come forward or take the focus.
    bool main_left_alone() const {
        // The fake records a call as operation, label and then any arguments, as in "set_position
        // region-selector-primary 100,50". An entry that ends in " main" is therefore a call on
        // that window without arguments.
        const auto calls = shell.calls();
        return shell.window("main")->visible &&
               std::none_of(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.ends_with(" main"); });
    }

    bool overlay_visible() const {
        auto overlay = shell.window("region-selector-primary");
        return overlay && overlay->visible;
    }

    std::vector<fs::path> editor_pictures() const {
        std::vector<fs::path> found;
        const fs::path folder = app.folders.cache / "editor-sessions";
        // The folder may not exist before the first picture is written, and iterating a missing
        // folder throws. No folder thus means no pictures.
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // A stored session with its overlay shown, as after the page painted the preview.
    void open_session() {
        // Called directly, the session's work runs on the test's own thread and is finished on
        // return, so the checks need no waiting. An ASSERT that fails here leaves this helper
        // only, not the test that called it.
        region_session_thread(app, RegionPurpose::Screenshot);
        ASSERT_TRUE(session_stored());
        ASSERT_TRUE(call("show_region_overlay_command").ok);
    }

    test::TempDir dir;
    FakeShell shell;
    test::FakeMonitorSource monitors;
    test::FakeScreenGrabber screen;
    App app;
    Dispatcher commands;
    TaskRuntime tasks;  // last: its tasks end before what they use goes
};

// The id is the monitor's name and its desktop origin, so it must match what set_monitor() puts in
// the list.
const std::string kMonitorId = "DP-1@100,50";

TEST_F(AreaSession, WithoutASessionTheCommandsAnswerNoActiveCapture) {
    EXPECT_EQ(call("get_region_overlay_command").body, "\"no active region capture\"");
    EXPECT_EQ(confirm(kMonitorId, 0, 0, 10, 10).body, "\"no active region capture\"");
    // No overlay was prepared, so the missing window is what gets reported. Once the window
    // exists, the same command without a session answers "no active region capture" instead.
    EXPECT_EQ(call("show_region_overlay_command").body, "\"region overlay window was not found\"");
    EXPECT_TRUE(call("cancel_region_capture_command").ok);
}

TEST_F(AreaSession, TheSessionThreadFreezesTheMonitorAndMovesTheOverlay) {
    prepare_region_overlay(app);
    auto created = shell.window("region-selector-primary");
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->visible);
    EXPECT_EQ(created->options.url, "index.html?overlay=1");
    EXPECT_FALSE(created->options.decorations);
    EXPECT_TRUE(created->options.always_on_top);
    EXPECT_TRUE(created->options.overlay);
    EXPECT_TRUE(created->options.skip_taskbar);
    EXPECT_FALSE(created->options.shadow);

    // The scale changes after the overlay was created, so the session has to read the monitor
    // afresh and place the window again rather than rely on what held at creation.
    set_monitor(2.0);
    // Drops the calls made while creating the window; the position and size found below must come
    // from the session itself. Both are physical: 64x48 is expected although the logical size is
    // 32 x 24.
    shell.clear_calls();
    region_session_thread(app, RegionPurpose::Screenshot);
    const auto calls = shell.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_position region-selector-primary 100,50"),
              calls.end())
        << testing::PrintToString(calls);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_size region-selector-primary 64x48"),
              calls.end())
        << testing::PrintToString(calls);
    const Answer session = call("get_region_overlay_command");
    ASSERT_TRUE(session.ok) << session.body;
    const auto payload = nlohmann::ordered_json::parse(session.body);
    EXPECT_EQ(payload["purpose"], "screenshot");
    EXPECT_EQ(payload["monitorId"], kMonitorId);
    EXPECT_EQ(payload["logicalWidth"], 32.0);
    EXPECT_EQ(payload["logicalHeight"], 24.0);
    EXPECT_EQ(payload["scaleFactor"], 2.0);
    // The event brings the page the session and the confirmation mode, so that it can draw at
    // once.
    ASSERT_FALSE(shell.emitted().empty());
    EXPECT_EQ(shell.emitted().back().event, "kestrova://region-session");
    EXPECT_EQ(
        shell.emitted().back().payload,
        (nlohmann::ordered_json{{"session", payload}, {"selectionConfirmationMode", "immediate"}}));

    const fs::path preview = payload["previewPath"].get<std::string>();
    EXPECT_EQ(preview.parent_path(), app.folders.cache / "region-sessions");
    auto decoded = decode_png_file(preview, kMaxFramePixels);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 48u);
    // The strips the page shows, stacked top to bottom, are the preview's pixels.
    std::vector<uint8_t> stacked;
    for (const auto& strip : payload["previewStrips"]) {
        const fs::path path = strip.get<std::string>();
        EXPECT_EQ(path.parent_path(), preview.parent_path());
        auto part = decode_png_file(path, kMaxFramePixels);
        ASSERT_TRUE(part) << part.error();
        EXPECT_EQ(part->width, 64u);
        // Each strip has the full width of the preview, so its rows are complete and appending the
        // strips' bytes in order gives the rows of the whole picture.
        stacked.insert(stacked.end(), part->rgba.begin(), part->rgba.end());
    }
    EXPECT_GT(payload["previewStrips"].size(), 1u);
    EXPECT_EQ(stacked, decoded->rgba);
}

TEST_F(AreaSession, TheEventCarriesTheConfirmationModeOfTheSettingsAtTheSessionsStart) {
    prepare_region_overlay(app);
    CaptureSettings settings = default_capture_settings(AppLocale::En);
    settings.selection_confirmation_mode = SelectionConfirmationMode::Manual;
    // Saved after the overlay was prepared and before the session starts, so the test fails if the
    // mode is taken from the settings as they were at preparation.
    ASSERT_TRUE(save_settings(app, settings));
    region_session_thread(app, RegionPurpose::Screenshot);
    ASSERT_FALSE(shell.emitted().empty());
    EXPECT_EQ(shell.emitted().back().payload["selectionConfirmationMode"], "manual");
}

TEST_F(AreaSession, AFailedGrabIsReportedAsAScreenCaptureError) {
    // The grab fails before any session can be stored. The failure must show up twice: as an event
    // with a code for the pages and as a log line with the full text.
    screen.failure = "no X";
    region_session_thread(app, RegionPurpose::Screenshot);
    EXPECT_FALSE(session_stored());
    ASSERT_FALSE(shell.emitted().empty());
    EXPECT_EQ(shell.emitted().back().event, "kestrova://capture-error");
    EXPECT_EQ(shell.emitted().back().payload["code"], "screen-capture");
    EXPECT_NE(log_text().find("Region capture failed: native capture failed: no X"),
              std::string::npos);
}

TEST_F(AreaSession, StartingACaptureFreezesTheMonitorOnAThreadOfItsOwn) {
    // The freeze goes on after this call returns, so the test polls the log, for 20 seconds at
    // most. No overlay was prepared either, which shows that a session creates the window itself
    // when there is none.
    start_region_capture(app, RegionPurpose::Screenshot);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The thread's last step is its log line; after it the fakes are no longer used.
    while (log_text().find("Region capture started; frozen frame ready in ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(session_stored());
    EXPECT_TRUE(shell.window("region-selector-primary"));
    EXPECT_TRUE(call("get_region_overlay_command").ok);
}

TEST_F(AreaSession, AnOverlayThatCannotBeBroughtUpCancelsTheSessionSoTheNextOneOpens) {
    struct Case {
        std::string operation;  // the shell call that fails
        std::string error;
    };
    // The "create" case must come first, while no overlay window exists; with a window already
    // there, the session would have nothing to create and the failure would not occur. The other
    // cases need the window and prepare it.
    for (const Case& c : {Case{"create", "cannot create a window"},
                          Case{"set_position", "no window with the label"},
                          Case{"run_on_main", "the event loop has ended"}}) {
        SCOPED_TRACE(c.operation);
        if (c.operation != "create") {
            prepare_region_overlay(app);
        }
        shell.fail(c.operation, c.error);
        const size_t errors_before = shell.emitted().size();
        region_session_thread(app, RegionPurpose::Screenshot);
        EXPECT_FALSE(session_stored());
        // Exactly one more event means that the pages were told of the failure and never of a
        // session that was about to end.
        ASSERT_EQ(shell.emitted().size(), errors_before + 1);
        EXPECT_EQ(shell.emitted().back().event, "kestrova://capture-error");
        EXPECT_EQ(shell.emitted().back().payload["code"], "screen-capture");
        EXPECT_EQ(shell.emitted().back().payload["detail"], c.error);
        EXPECT_NE(log_text().find("ERROR Region capture failed: " + c.error), std::string::npos);
        // is_empty throws for a missing path, so this also expects the folder itself to remain
        // after the preview and its strips are removed.
        EXPECT_TRUE(fs::is_empty(app.folders.cache / "region-sessions")) << "preview left";

        shell.stop_failing(c.operation);
        region_session_thread(app, RegionPurpose::Screenshot);
        EXPECT_TRUE(session_stored()) << "the next area action opens a new session";
        // Without this, the session would still be active in the next round and the next area
        // action would be ignored.
        cancel_region_capture(app, *app.region_capture);
    }
}

TEST_F(AreaSession, ASecondAreaActionWhileOneIsOpenIsLoggedAndIgnored) {
    open_session();
    const std::string first = preview_path();
    // An unchanged number of grabs shows that the second action is turned away before the screen
    // is touched, not after a needless freeze.
    const size_t grabs = screen.grabs.size();
    start_region_capture(app, RegionPurpose::Screenshot);
    EXPECT_NE(log_text().find("Region capture ignored: capture session already active"),
              std::string::npos);
    EXPECT_EQ(preview_path(), first);
    EXPECT_EQ(screen.grabs.size(), grabs);
}

TEST_F(AreaSession, ARefusedSelectionKeepsTheSessionAndCancelThenHidesTheOverlay) {
    open_session();
    const std::string preview = preview_path();
    const auto strips = preview_strips();
    EXPECT_TRUE(overlay_visible());
    EXPECT_TRUE(main_left_alone());
    EXPECT_TRUE(strips_held_as_written(strips));

    // At scale 1 the monitor is 64 x 48, so 500,500 lies beyond it. The last rectangle sits on the
    // pixel grid and covers 1 x 1 pixel, which is too small; the same size at 0.5,0.5 touches 2 x
    // 2 pixels and is accepted in the crop test below.
    const struct {
        std::string monitor_id;
        double x, y, w, h;
        std::string text;
    } refusals[] = {
        {"HDMI-1@0,0", 0, 0, 10, 10, "selection monitor does not match active session"},
        {kMonitorId, 500, 500, 10, 10, "selection is outside monitor bounds"},
        {kMonitorId, 3, 4, 1, 1, "selection is too small"},
    };
    for (const auto& refusal : refusals) {
        const Answer answer =
            confirm(refusal.monitor_id, refusal.x, refusal.y, refusal.w, refusal.h);
        EXPECT_FALSE(answer.ok);
        // Dumping the text as JSON adds the quotes that an error body carries.
        EXPECT_EQ(answer.body, json(refusal.text).dump());
        EXPECT_TRUE(session_stored()) << refusal.text;
        EXPECT_TRUE(fs::exists(preview)) << refusal.text;
    }
    EXPECT_NE(log_text().find("[selector] manual confirm source = enter"), std::string::npos);

    EXPECT_TRUE(call("cancel_region_capture_command").ok);
    EXPECT_FALSE(session_stored());
    EXPECT_FALSE(overlay_visible());
    EXPECT_FALSE(fs::exists(preview));
    EXPECT_FALSE(any_exists(strips));
    EXPECT_FALSE(any_strip_held(strips));
    EXPECT_TRUE(main_left_alone());
    EXPECT_EQ(call("get_region_overlay_command").body, "\"no active region capture\"");
}

TEST_F(AreaSession, WithoutASessionTheOverlayIsNotShownAndCancelStillHidesIt) {
    prepare_region_overlay(app);
    EXPECT_EQ(call("show_region_overlay_command").body, "\"no active region capture\"");
    EXPECT_FALSE(overlay_visible());
    ASSERT_TRUE(shell.show_window("region-selector-primary"));  // left up somehow
    EXPECT_TRUE(call("cancel_region_capture_command").ok);
    EXPECT_FALSE(overlay_visible());
}

// An overlay that cannot come in front with the input, or whose page never asks for it to be
// shown, ends its session with "Region capture failed", so that the next area action opens.
TEST_F(AreaSession, AnOverlayThatDoesNotComeUpInTimeCancelsItsSession) {
    prepare_region_overlay(app);
    shell.fail("show_overlay", "another program holds the keyboard or the pointer");
    region_session_thread(app, RegionPurpose::Screenshot);
    const std::string preview = preview_path();
    // The command answers ok although the overlay could not be shown and the session has ended.
    // The failure is told through the event and the log, not through this answer.
    EXPECT_TRUE(call("show_region_overlay_command").ok);
    EXPECT_FALSE(session_stored());
    EXPECT_FALSE(overlay_visible());
    EXPECT_FALSE(fs::exists(preview));
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_NE(log_text().find("ERROR Region capture failed: the overlay could not be brought in "
                              "front: another program holds the keyboard or the pointer"),
              std::string::npos);
    EXPECT_EQ(shell.emitted().back().event, "kestrova://capture-error");
    EXPECT_EQ(shell.emitted().back().payload["code"], "screen-capture");
    shell.fire_timers();  // the ended session's watch finds nothing to do
    EXPECT_EQ(log_text().find("did not come up"), std::string::npos);

    shell.stop_failing("show_overlay");
    region_session_thread(app, RegionPurpose::Screenshot);
    ASSERT_TRUE(session_stored());
    // The list holds one timer only: the first session's watch was used up by fire_timers() above,
    // and the new session set its own 10 seconds. Firing it stands for a page that never asked to
    // be shown.
    ASSERT_EQ(shell.pending_timers(),
              std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});
    shell.fire_timers();
    EXPECT_FALSE(session_stored());
    EXPECT_NE(
        log_text().find("ERROR Region capture failed: the overlay did not come up within 10 s"),
        std::string::npos);

    open_session();
    shell.fire_timers();  // shown in time: the session stays
    EXPECT_TRUE(session_stored());
    EXPECT_TRUE(overlay_visible());
}

// The overlay comes up with the frozen frame under the page's dim before the page is there,
// over "main", which stays as it was; an overlay that cannot come up so ends the session at once.
TEST_F(AreaSession, TheOverlayComesUpWithTheDimmedFrozenFrameOrTheSessionEnds) {
    prepare_region_overlay(app);
    shell.clear_calls();
    region_session_thread(app, RegionPurpose::Screenshot);
    ASSERT_TRUE(session_stored());
    EXPECT_TRUE(overlay_visible());
    EXPECT_TRUE(main_left_alone());
    {
        // The frame is used by reference and belongs to the stored session, so the lock is held
        // for the whole comparison.
        std::lock_guard lock(app.region_capture->mutex);
        const CapturedFrame& frame = app.region_capture->session->frame;
        const OverlayPicture picture = shell.window("region-selector-primary")->picture;
        ASSERT_EQ(picture.width, frame.width);
        ASSERT_EQ(picture.height, frame.height);
        ASSERT_EQ(picture.pixels->size(), size_t{frame.width} * frame.height);
        // Each channel keeps 159/256 of its value, rounded down, and the pixel is packed as red,
        // green, blue with the top byte zero. For example, 255, 100, 0 becomes 158, 62, 0, packed
        // as 0x9E3E00.
        const auto dim = [](uint8_t c) { return (uint32_t{c} * 159) >> 8; };
        // Mismatches are counted so that a wrong picture gives one failure and not one for each of
        // its 3072 pixels.
        size_t wrong = 0;
        for (size_t i = 0; i < picture.pixels->size(); ++i) {
            const uint8_t* rgba = &frame.rgba[i * 4];
            wrong +=
                (*picture.pixels)[i] != (dim(rgba[0]) << 16 | dim(rgba[1]) << 8 | dim(rgba[2]));
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_NE(log_text().find("INFO Region selector overlay up with the frozen picture in "),
              std::string::npos);
    EXPECT_TRUE(call("cancel_region_capture_command").ok);
    EXPECT_TRUE(main_left_alone());

    // This failure ends the session within the session thread's own run, before any page command.
    // A failing "show_overlay" is different: there the session is stored first and ends when the
    // page asks to be shown.
    shell.fail("present_overlay", "another program holds the keyboard or the pointer");
    region_session_thread(app, RegionPurpose::Screenshot);
    EXPECT_FALSE(session_stored());
    EXPECT_NE(log_text().find("ERROR Region capture failed: the overlay could not be brought in "
                              "front: another program holds the keyboard or the pointer"),
              std::string::npos);
    EXPECT_TRUE(shell.window("main")->visible);
    shell.stop_failing("present_overlay");
    open_session();
    EXPECT_TRUE(overlay_visible());
}

// The overlay leaves the screen when the selection is accepted, before anything is written,
// and the pipeline that follows never hides the overlay of a session opened meanwhile.
TEST_F(AreaSession, AnAcceptedSelectionHidesItsOverlayAtOnceAndNeverALaterOne) {
    open_session();
    // Accepting is the first half of a confirmation: it takes the session out of the shared state
    // and hands it over with the selection. That is why the preview paths can still be read from
    // the result after the stored session is gone.
    auto accepted = accept_region_selection(app, *app.region_capture, kMonitorId, {{1, 1}, {8, 6}});
    ASSERT_TRUE(accepted && *accepted);
    EXPECT_FALSE(overlay_visible());
    EXPECT_TRUE(editor_pictures().empty());
    EXPECT_FALSE(fs::exists((*accepted)->session.preview_path));
    EXPECT_FALSE(any_exists((*accepted)->session.preview_strips));
    EXPECT_FALSE(any_strip_held((*accepted)->session.preview_strips));

    open_session();  // a new PrintScreen while the first pipeline has not run yet
    // Runs the second half while another session is open. It must work from the session it was
    // handed; going by the shared state would hide the new overlay or end the new session.
    ASSERT_TRUE(complete_region_selection(app, std::move(**accepted)));
    EXPECT_EQ(editor_pictures().size(), 1u);
    EXPECT_TRUE(overlay_visible());
    EXPECT_TRUE(session_stored());
    EXPECT_TRUE(fs::exists(preview_path()));
}

// A session freezes the screen only once the previous session's overlay is off it, so that its
// frozen frame never shows the old overlay.
TEST_F(AreaSession, ANewSessionFreezesOnlyAfterThePreviousOverlayHid) {
    open_session();
    RegionSession first;
    {
        // Ended, but its overlay not yet hidden.
        std::lock_guard lock(app.region_capture->mutex);
        // Sets up by hand the moment between a session's end and the hiding of its overlay: no
        // session is stored, but the window is still up.
        first = std::move(*app.region_capture->session);
        app.region_capture->session.reset();
    }
    std::optional<bool> overlay_up_at_grab;
    // The hook runs on the second thread. Its result is read only after join(), which makes the
    // write visible here without a lock.
    screen.on_grab = [&] { overlay_up_at_grab = overlay_visible(); };
    std::thread second([&] { region_session_thread(app, RegionPurpose::Screenshot); });
    // The second thread may get to its freeze before or after this hide. In the first case it has
    // to wait until the overlay is gone; in both, the grab must see it hidden.
    hide_region_overlay(app, first);
    second.join();
    ASSERT_TRUE(overlay_up_at_grab.has_value());
    EXPECT_FALSE(*overlay_up_at_grab);
    ASSERT_TRUE(session_stored());
    ASSERT_TRUE(call("show_region_overlay_command").ok);
    hide_region_overlay(app, first);  // the first session's late hide
    EXPECT_TRUE(overlay_visible());
}

TEST_F(AreaSession, PreviewsOfAnEarlierRunAreRemovedAtStart) {
    // The whole folder goes, not just its files; a later session creates it again when it writes
    // its preview.
    test::write_file(app.folders.cache / "region-sessions/20261216-092345-123.png", "x");
    prepare_region_overlay(app);
    EXPECT_FALSE(fs::exists(app.folders.cache / "region-sessions"));
    EXPECT_TRUE(shell.window("region-selector-primary"));
}

// The crop is exactly the selected pixels of the frozen screen, whose colour is a function of
// the desktop position, at both scales; a 1 x 1 selection off the pixel grid covers 2 x 2.
// The shell took the overlay away itself: the user dismissed it (a cancel) or its page was lost
// (a failure, reported). A session still being frozen then ends as soon as it is stored.
TEST_F(AreaSession, AnOverlayTheShellTookAwayEndsItsSessionStoredOrStillFreezing) {
    // An empty failure means that the user dismissed the overlay, which is logged as a cancel and
    // sends no error event. A text means that the page was lost, and it must arrive unchanged in
    // the event and the log.
    struct Case {
        const char* name;
        std::optional<std::string> failure;
        bool while_freezing;
    };
    const Case cases[] = {
        {"dismissed", std::nullopt, false},
        {"dismissed while freezing", std::nullopt, true},
        {"page lost", "the selection page stopped: its web process crashed", false},
        {"page lost while freezing", "the selection page stopped: its web process crashed", true},
    };
    prepare_region_overlay(app);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.while_freezing) {
            open_session();
        }
        const size_t emitted_before = shell.emitted().size();
        const std::string log_before = log_text();
        if (c.while_freezing) {
            // The hook runs in the middle of the grab, when no session is stored yet. The request
            // to end must be kept until the session is stored, or the overlay would come up again
            // for a capture that was already over.
            screen.on_grab = [&] { end_region_capture_by_shell(app, c.failure); };
            region_session_thread(app, RegionPurpose::Screenshot);
            // The hook would otherwise also end the session that open_session() starts at the end
            // of this round.
            screen.on_grab = nullptr;
        } else {
            end_region_capture_by_shell(app, c.failure);
        }
        EXPECT_FALSE(session_stored());
        EXPECT_FALSE(overlay_visible());
        EXPECT_TRUE(fs::is_empty(app.folders.cache / "region-sessions")) << "preview left";
        // Only the text added in this round is searched, since the failure lines of earlier rounds
        // stay in the log and would break the check that a dismissal logs none.
        const std::string logged = log_text().substr(log_before.size());
        EXPECT_NE(logged.find("Region capture cancelled; session released"), std::string::npos);
        if (c.failure) {
            // One event in both failure cases: with the page lost during the freeze, no session
            // event may go out before the error.
            ASSERT_EQ(shell.emitted().size(), emitted_before + 1);
            EXPECT_EQ(shell.emitted().back().payload["detail"], *c.failure);
            EXPECT_NE(logged.find("ERROR Region capture failed: " + *c.failure), std::string::npos);
        } else {
            EXPECT_EQ(logged.find("Region capture failed"), std::string::npos);
            for (size_t i = emitted_before; i < shell.emitted().size(); ++i) {
                EXPECT_NE(shell.emitted()[i].event, "kestrova://capture-error");
            }
        }
        open_session();  // the next area action opens as usual
        cancel_region_capture(app, *app.region_capture);
    }
}

// A session task that throws (the largest allocation is the whole screen's picture) is logged
// and reported like any failed session, and holds nothing: the next area action opens.
TEST_F(AreaSession, ASessionTaskThatThrowsLeavesNothingHeld) {
    prepare_region_overlay(app);
    screen.on_grab = [] { throw std::bad_alloc(); };
    region_session_thread(app, RegionPurpose::Screenshot);
    EXPECT_NE(log_text().find("ERROR Region capture failed: std::bad_alloc"), std::string::npos);
    EXPECT_EQ(shell.emitted().back().event, "kestrova://capture-error");
    EXPECT_EQ(shell.emitted().back().payload["detail"], "std::bad_alloc");
    EXPECT_FALSE(overlay_visible());
    EXPECT_FALSE(session_stored());
    {
        std::lock_guard lock(app.region_capture->mutex);
        // These marks are separate from the stored session, so its absence does not prove that
        // they were cleared when the exception left the task.
        EXPECT_FALSE(app.region_capture->freezing);
        EXPECT_FALSE(app.region_capture->overlay_owner);
    }
    screen.on_grab = nullptr;
    open_session();
    EXPECT_TRUE(overlay_visible());
}

TEST_F(AreaSession, TheConfirmedCropIsExactlyTheSelectedPixels) {
    // Edges are scaled and then rounded outwards. In the last case the left edge is 3 * 2 = 6 and
    // the right edge 13.25 * 2 = 26.5, taken as 27, so the width is 21; the top is 5 and the
    // bottom 21, so the height is 16.
    const struct {
        double scale;
        double x, y, w, h;
        PhysicalRect expected;  // relative to the monitor
    } cases[] = {
        {1.0, 0.5, 0.5, 1, 1, {{0, 0}, {2, 2}}},
        {1.0, 10, 7, 20, 13, {{10, 7}, {20, 13}}},
        {2.0, 3, 2.5, 10.25, 8, {{6, 5}, {21, 16}}},
    };
    for (const auto& c : cases) {
        // The scale has to be set before the session opens, because the session takes the monitor
        // as it is at the freeze.
        set_monitor(c.scale);
        // Pictures of the earlier cases are removed so that the single one found after the
        // confirmation is this case's crop.
        for (const auto& old : editor_pictures()) {
            fs::remove(old);
        }
        open_session();
        const std::string preview = preview_path();
        const Answer answer = confirm(kMonitorId, c.x, c.y, c.w, c.h);
        ASSERT_TRUE(answer.ok) << answer.body;
        EXPECT_EQ(answer.body, "null");
        EXPECT_FALSE(session_stored());
        EXPECT_FALSE(fs::exists(preview));
        EXPECT_FALSE(overlay_visible());

        const auto pictures = editor_pictures();
        ASSERT_EQ(pictures.size(), 1u);
        auto crop = decode_png_file(pictures.front(), kMaxFramePixels);
        ASSERT_TRUE(crop) << crop.error();
        ASSERT_EQ(crop->width, c.expected.size.width);
        ASSERT_EQ(crop->height, c.expected.size.height);
        EXPECT_TRUE(test::shows_colours(*crop,
                                        [&](uint32_t x, uint32_t y) {
                                            // 100 and 50 are the monitor's desktop origin. In the
                                            // last case the crop's first pixel must have the
                                            // colour of desktop position 106, 55.
                                            return test::fake_screen_rgb(
                                                100 + c.expected.origin.x + x,
                                                50 + c.expected.origin.y + y);
                                        }))
            << "scale " << c.scale;
    }
    EXPECT_NE(log_text().find("Region selection confirmed: logical "), std::string::npos);
}

TEST(CropFrozenFrame, RefusesRectanglesOutsideTheFrameWithoutOverflow) {
    CapturedFrame frame{std::vector<uint8_t>(8 * 6 * 4, 1), 8, 6};
    const PhysicalPoint origin{-10, 20};
    // The frame covers columns -10 to -3 and rows 20 to 25 of the desktop. The first four
    // rectangles cross one edge each, by one pixel: -4 with width 3 ends in column -2. In the last
    // two, position plus width does not fit 32 bits, and a wrapped sum could seem to lie inside.
    const PhysicalRect outside[] = {
        {{-11, 20}, {2, 2}}, {{-10, 19}, {2, 2}},          {{-4, 20}, {3, 2}},
        {{-10, 25}, {2, 2}}, {{-10, 20}, {UINT32_MAX, 2}}, {{INT32_MAX, 20}, {UINT32_MAX, 2}},
    };
    for (const auto& rect : outside) {
        auto crop = crop_frozen_frame(frame, rect, origin);
        ASSERT_FALSE(crop);
        EXPECT_EQ(crop.error(), "crop exceeds frozen frame");
    }
    // The rectangle that ends exactly on the frame's edges is still inside, so the bounds check
    // must allow equality. The position is given on the desktop, and subtracting the origin brings
    // it to 0,0 in the frame.
    auto whole = crop_frozen_frame(frame, {{-10, 20}, {8, 6}}, origin);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->rgba, frame.rgba);
}

}  // namespace
}  // namespace kestrova
