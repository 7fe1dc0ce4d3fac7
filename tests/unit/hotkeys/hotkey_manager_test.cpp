/*
 * Checks how shortcut settings become claimed chords and a published status for each action.
 * Installing the hook claims the chords, stores four statuses in the app's state and emits one
 * event for each; applying new settings later goes the same way. The scripted key source can
 * refuse a chord or fail to start, which has to show in the statuses and the log. Statuses are
 * compared by position, so the order of the actions is part of what is checked: area, screen,
 * window, video.
 */
#include "hotkeys/hotkey_manager.h"

#include "hotkeys/keyboard_hook.h"
#include "unit/hotkeys/hotkey_fixture.h"

namespace kestrova {
namespace {

using test::HotkeyFixture;

// Reduces the statuses to their kinds in the same order, so a whole result can be compared in one
// line.
std::vector<HotkeyStatusKind> kinds(const std::vector<HotkeyStatus>& statuses) {
    std::vector<HotkeyStatusKind> out;
    for (const auto& status : statuses) {
        out.push_back(status.status);
    }
    return out;
}

using Shortcuts = HotkeyFixture;

// Without a hook there is nothing to claim from, so no status may be stored, emitted or logged.
TEST_F(Shortcuts, ApplyBeforeTheHookExistsDoesNothing) {
    apply_hotkey_status(app, default_hotkey_settings());
    EXPECT_TRUE(app.hotkey_state->snapshot().empty());
    EXPECT_TRUE(shell.emitted.empty());
    EXPECT_FALSE(logged("[hotkeys]"));
}

TEST_F(Shortcuts, InstallClaimsTheBoundChordsAndPublishesEveryStatus) {
    HotkeySettings settings = default_hotkey_settings();
    // One action is unbound and another has text that is no shortcut. Both end as disabled, and
    // only the two remaining chords are claimed.
    settings.record_video.reset();
    settings.capture_window = "Alt+Nonsense";
    install_keyboard_hook(app, settings);

    ASSERT_EQ(keys.claims.size(), 1u);
    EXPECT_EQ(keys.claims[0],
              (std::vector<Shortcut>{{0x2C}, {0x2C, true}}));  // the unparsable text binds nothing
    const auto statuses = app.hotkey_state->snapshot();
    EXPECT_EQ(kinds(statuses),
              (std::vector{HotkeyStatusKind::Registered, HotkeyStatusKind::Registered,
                           HotkeyStatusKind::Disabled, HotkeyStatusKind::Disabled}));
    EXPECT_EQ(statuses[1].shortcut, "Ctrl+PrintScreen");
    // The unreadable text is not passed on: the status looks like that of an unbound action.
    EXPECT_EQ(statuses[2].shortcut, "");
    // Disabled actions are published too, so a listener hears about all four.
    ASSERT_EQ(shell.emitted.size(), 4u);
    EXPECT_EQ(shell.emitted[3].payload,
              R"({"action":"record-video","shortcut":"","status":"disabled","message":null})");
    EXPECT_TRUE(logged("INFO [hotkeys] keyboard hook installed"));
    EXPECT_TRUE(logged("INFO [hotkeys] CaptureArea = PrintScreen"));
    EXPECT_TRUE(logged("INFO [hotkeys] RecordVideo = off"));
}

TEST_F(Shortcuts, AChordAnotherProgramHoldsIsAConflict) {
    // The third field stands for Alt, as the log line below shows, so this refuses only the window
    // capture's chord.
    keys.refused = {{Shortcut{0x2C, false, true}, "BadAccess"}};
    install_keyboard_hook(app, default_hotkey_settings());
    EXPECT_EQ(kinds(app.hotkey_state->snapshot()),
              (std::vector{HotkeyStatusKind::Registered, HotkeyStatusKind::Registered,
                           HotkeyStatusKind::Conflict, HotkeyStatusKind::Registered}));
    // The reason for a refused chord goes to the log alone. A message in the status is kept for a
    // hook that could not start.
    EXPECT_EQ(app.hotkey_state->snapshot()[2].message, std::nullopt);
    EXPECT_TRUE(
        logged("ERROR [hotkeys] CaptureWindow (Alt+PrintScreen) is not available: BadAccess"));
}

TEST_F(Shortcuts, AHookThatCannotStartMarksEveryActionConflict) {
    keys.start_error = "XOpenDisplay returned null";
    HotkeySettings settings = default_hotkey_settings();
    // An unbound action is marked as a conflict as well when the hook fails, though its shortcut
    // stays empty.
    settings.capture_screen.reset();
    install_keyboard_hook(app, settings);

    const auto statuses = app.hotkey_state->snapshot();
    EXPECT_EQ(kinds(statuses), std::vector<HotkeyStatusKind>(4, HotkeyStatusKind::Conflict));
    EXPECT_EQ(statuses[1].shortcut, "");
    // The page tells a key source that never started from a chord another program holds.
    EXPECT_EQ(statuses[0].message, "XOpenDisplay returned null");
    EXPECT_TRUE(logged("ERROR [hotkeys] keyboard hook failed: XOpenDisplay returned null"));

    // A later save cannot claim anything either, so it does not report the chords registered.
    apply_hotkey_status(app, default_hotkey_settings());
    EXPECT_EQ(kinds(app.hotkey_state->snapshot()),
              std::vector<HotkeyStatusKind>(4, HotkeyStatusKind::Conflict));
}

TEST_F(Shortcuts, ASecondApplyReplacesTheStatusesInPlace) {
    install_keyboard_hook(app, default_hotkey_settings());
    HotkeySettings changed = default_hotkey_settings();
    changed.capture_area = "F9";
    apply_hotkey_status(app, changed);
    const auto statuses = app.hotkey_state->snapshot();
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0].action, HotkeyAction::CaptureArea);
    EXPECT_EQ(statuses[0].shortcut, "F9");
    // Each apply publishes all four statuses, changed or not: four from the install and four from
    // this one.
    EXPECT_EQ(shell.emitted.size(), 8u);
    // The latest claim starts with the new key, so the change reached the key source and not just
    // the statuses.
    EXPECT_EQ(keys.claims.back().front(), Shortcut{0x78});
}

TEST_F(Shortcuts, ASecondInstallIsRefused) {
    install_keyboard_hook(app, default_hotkey_settings());
    install_keyboard_hook(app, default_hotkey_settings());
    EXPECT_TRUE(logged("ERROR [hotkeys] keyboard hook was already installed"));
    // The refused install must not claim again; the chords of the first one stay as they were.
    EXPECT_EQ(keys.claims.size(), 1u);
}

TEST_F(Shortcuts, EmitFailureIsLoggedAndTheStatusKept) {
    shell.emit_error = "no web view";
    install_keyboard_hook(app, default_hotkey_settings());
    // The statuses are kept whether or not the event gets out, so they can still be read from the
    // state.
    EXPECT_EQ(app.hotkey_state->snapshot().size(), 4u);
    EXPECT_TRUE(logged("ERROR Failed to emit hotkey status event: no web view"));
}

}  // namespace
}  // namespace kestrova
