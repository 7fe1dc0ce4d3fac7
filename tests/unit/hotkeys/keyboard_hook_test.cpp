/*
 * Drives the keyboard hook with scripted key events and checks whether each one is swallowed or
 * passed on. A matching chord posts a task to the main thread, and a press counts only once the
 * test has run that task and found its log line. Recording a shortcut blocks its caller, so it
 * runs on a second thread while the test thread plays the keyboard. A recording ends with a chord,
 * or with nothing on Esc, time-out, cancel, replacement, uninstall or loss of the front.
 */
#include "hotkeys/keyboard_hook.h"

#include <future>

#include "unit/hotkeys/hotkey_fixture.h"

namespace kestrova {
namespace {

constexpr uint32_t kPrint = 0x2C;
constexpr uint32_t kEsc = 0x1B;
constexpr uint32_t kLCtrl = 0xA2;
constexpr uint32_t kLShift = 0xA0;
constexpr uint32_t kLWin = 0x5B;
constexpr auto kSwallow = KeyDecision::Swallow;
constexpr auto kPass = KeyDecision::Pass;

class KeyboardHook : public test::HotkeyFixture {
  protected:
    // Not done by the constructor, because some tests need their own settings and one needs no
    // hook at all.
    void install(HotkeySettings settings = default_hotkey_settings()) {
        install_keyboard_hook(app, settings);
    }

    // The shortcuts that reached the main thread, as the log shows them.
    int pressed_count(const std::string& text) {
        // The log line is written by the posted task, so a press still waiting in the queue would
        // be missed without this.
        shell.run_posted();
        // The text follows the prefix directly, so "PrintScreen" does not match a line about
        // "Ctrl+PrintScreen". The count covers the whole log since the test began, not just the
        // latest press.
        const std::string needle = "[hotkeys] " + text + " pressed";
        const std::string log = log_text();
        int count = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }

    // Starts a recording on another thread and returns once the key source has seen it begin, so
    // the next key a test presses goes to the recorder. The result must be kept: the destructor of
    // a future from std::async waits for the recording to end.
    std::future<std::optional<std::string>> start_recording(
        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const int started = ++recordings_;
        auto future = std::async(std::launch::async, [this, limit] {
            return record_shortcut(*app.keyboard_hook, limit);
        });
        keys.wait_recordings_started(started);
        return future;
    }

    // The number of recordings started so far. A second recording waits for a count of 2, or the
    // first one would satisfy its wait.
    int recordings_ = 0;
};

TEST_F(KeyboardHook, AHeldShortcutFiresOnceAndItsReleaseIsSwallowed) {
    install();
    EXPECT_EQ(keys.press(kPrint, 10), kSwallow);
    EXPECT_EQ(keys.press(kPrint, 40), kSwallow);  // auto-repeat
    EXPECT_EQ(keys.press(kPrint, 70), kSwallow);
    // The release has to be swallowed with its press; otherwise the program in front would see a
    // key come up that never went down.
    EXPECT_EQ(keys.release(kPrint, 90), kSwallow);
    EXPECT_EQ(pressed_count("PrintScreen"), 1);
    EXPECT_EQ(keys.press(kPrint, 500), kSwallow);
    EXPECT_EQ(keys.release(kPrint, 520), kSwallow);
    EXPECT_EQ(pressed_count("PrintScreen"), 2);
}

TEST_F(KeyboardHook, UnboundKeysAndTheirReleasePassOn) {
    install();
    EXPECT_EQ(keys.press(0x41), kPass);
    EXPECT_EQ(keys.release(0x41), kPass);
    EXPECT_EQ(keys.release(kPrint), kPass);  // a release never preceded by a swallowed press
    EXPECT_TRUE(shell.posted.empty());
}

TEST_F(KeyboardHook, ModifiersMustMatchExactly) {
    install();
    // Sets the state the key source reports as held, without any key event. Ctrl and Shift
    // together match neither Ctrl+PrintScreen nor PrintScreen.
    keys.modifiers_down =
        static_cast<uint32_t>(Modifier::Ctrl) | static_cast<uint32_t>(Modifier::Shift);
    EXPECT_EQ(keys.press(kPrint), kPass);
    keys.modifiers_down = static_cast<uint32_t>(Modifier::Ctrl);
    EXPECT_EQ(keys.press(kPrint), kSwallow);
    EXPECT_EQ(pressed_count("Ctrl+PrintScreen"), 1);
    EXPECT_EQ(pressed_count("PrintScreen"), 0);
}

TEST_F(KeyboardHook, TrackedModifiersInAnyOrderFormTheChord) {
    HotkeySettings settings;
    settings.capture_area = "Ctrl+Shift+PrintScreen";
    install(settings);
    // Here the modifiers are known only from their own key events, in both orders.
    for (const auto& order : {std::vector{kLShift, kLCtrl}, std::vector{kLCtrl, kLShift}}) {
        for (const uint32_t vk : order) {
            EXPECT_EQ(keys.press(vk, 100), kPass);  // modifiers are never swallowed
        }
        EXPECT_EQ(keys.press(kPrint, 200), kSwallow);
        EXPECT_EQ(keys.release(kPrint, 210), kSwallow);
        for (const uint32_t vk : order) {
            EXPECT_EQ(keys.release(vk, 220), kPass);
        }
    }
    EXPECT_EQ(pressed_count("Ctrl+Shift+PrintScreen"), 2);
    // Released modifiers no longer count.
    EXPECT_EQ(keys.press(kPrint, 300), kPass);
}

TEST_F(KeyboardHook, AModifierWithoutItsReleaseCountsAsHeldForAtMostTheWindow) {
    HotkeySettings settings;
    settings.capture_area = "Win+PrintScreen";
    install(settings);
    struct Case {
        uint32_t down_at;
        uint32_t key_at;
        KeyDecision decision;
    };
    // A modifier counts as held for 1500 ms after its press: 1000 to 2500 is just inside and 2501
    // is outside. In the wrapped case the key's stamp is 1244, but 32-bit unsigned subtraction
    // still gives 1500.
    const Case cases[] = {
        {1000, 2500, kSwallow},
        {1000, 2501, kPass},
        {0xFFFFFF00u, 0xFFFFFF00u + 1500, kSwallow},  // across the time stamp's wrap-around
        {0xFFFFFF00u, 0xFFFFFF00u + 1501, kPass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_at);
        // Windows is never released in this test. Each press sets a new time, so a case does not
        // inherit the age of the one before.
        keys.press(kLWin, c.down_at);
        EXPECT_EQ(keys.press(kPrint, c.key_at), c.decision);
        keys.release(kPrint, c.key_at);
    }
}

TEST_F(KeyboardHook, OnlyTheFirstActionBoundToAChordFires) {
    HotkeySettings settings;
    settings.capture_window = "F9";
    settings.record_video = "F9";
    install(settings);
    EXPECT_EQ(keys.press(0x78), kSwallow);
    shell.run_posted();
    // Both actions would log the same chord, so a count of 2 would mean that both fired.
    EXPECT_EQ(pressed_count("F9"), 1);
    ASSERT_EQ(keys.claims.back().size(), 1u);  // one grab serves both
}

TEST_F(KeyboardHook, AfterUninstallKeysPassThrough) {
    install();
    uninstall_keyboard_hook(*app.keyboard_hook);
    EXPECT_EQ(keys.stop_calls, 1);
    EXPECT_EQ(keys.press(kPrint), kPass);
    EXPECT_EQ(keys.release(kPrint), kPass);
    EXPECT_EQ(pressed_count("PrintScreen"), 0);
    // A second uninstall is allowed and must not stop the key source again.
    uninstall_keyboard_hook(*app.keyboard_hook);
    EXPECT_EQ(keys.stop_calls, 1);
}

TEST_F(KeyboardHook, RecordingTakesTheNextChordWhileTheProgramIsInFront) {
    install();
    keys.foreground_own = true;
    auto recorded = start_recording();
    EXPECT_EQ(keys.press(kLCtrl, 5), kPass);  // a modifier alone is not recorded
    EXPECT_EQ(keys.press(kPrint, 10), kSwallow);
    EXPECT_EQ(recorded.get(), "Ctrl+PrintScreen");
    // The recorder swallowed the press, so the release is swallowed too, though the recording has
    // already ended.
    EXPECT_EQ(keys.release(kPrint, 20), kSwallow);
    EXPECT_EQ(pressed_count("Ctrl+PrintScreen"), 0);  // recorded, not captured
    EXPECT_FALSE(keys.recording_pending());
    EXPECT_TRUE(logged("INFO [hotkeys] recording a shortcut"));
    EXPECT_TRUE(logged("INFO [hotkeys] recording: modifier vk 0xa2 down"));
    // The held-key state reports no Ctrl at all, so the Ctrl in the recorded chord comes from the
    // tracked key event.
    EXPECT_TRUE(
        logged("INFO [hotkeys] recording saw Ctrl+PrintScreen (tracked 0b0001, async ctrl "
               "false alt false shift false)"));
    EXPECT_TRUE(logged("INFO [hotkeys] recorded Ctrl+PrintScreen"));
}

TEST_F(KeyboardHook, RecordingStaysPendingWhileAnotherProgramIsInFront) {
    install();
    keys.foreground_own = false;
    auto recorded = start_recording();
    EXPECT_EQ(keys.press(kPrint, 10), kSwallow);
    keys.release(kPrint, 20);
    EXPECT_EQ(pressed_count("PrintScreen"), 1);  // captured as usual
    // A wait of zero only asks for the state: the recording must still be open after the other
    // program's key.
    EXPECT_EQ(recorded.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    keys.foreground_own = true;
    // K is bound to nothing, so it can only be swallowed because the recorder took it.
    EXPECT_EQ(keys.press(0x4B, 30), kSwallow);
    EXPECT_EQ(recorded.get(), "K");
}

TEST_F(KeyboardHook, EscAloneRecordsNothingButWithAModifierIsAChord) {
    install();
    keys.foreground_own = true;
    auto first = start_recording();
    keys.press(kEsc);
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_TRUE(logged("INFO [hotkeys] recorded nothing (Esc)"));
    keys.release(kEsc);

    auto second = start_recording();
    // This time Ctrl comes from the reported state and not from a key event. With it, Esc is an
    // ordinary key in a chord and no longer ends the recording empty.
    keys.modifiers_down = static_cast<uint32_t>(Modifier::Ctrl);
    keys.press(kEsc);
    EXPECT_EQ(second.get(), "Ctrl+Esc");
}

TEST_F(KeyboardHook, ANewerRecordingReplacesThePendingOne) {
    install();
    keys.foreground_own = true;
    auto older = start_recording();
    auto newer = start_recording();
    // The older caller is answered at once with nothing instead of waiting for its time limit.
    EXPECT_EQ(older.get(), std::nullopt);
    keys.press(0x41);
    EXPECT_EQ(newer.get(), "A");
}

TEST_F(KeyboardHook, UninstallEndsAPendingRecordingWithNothing) {
    install();
    keys.foreground_own = true;
    // The limit of two minutes is far longer than the 30 seconds waited below, so a result in time
    // can only come from the uninstall.
    auto pending = start_recording(std::chrono::minutes(2));
    uninstall_keyboard_hook(*app.keyboard_hook);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the recording outlived the hook";
    EXPECT_EQ(pending.get(), std::nullopt);
    // The needle ends after "recorded ", so it would match a chord as well as the line for Esc;
    // neither may be logged.
    EXPECT_FALSE(logged("INFO [hotkeys] recorded "));
}

TEST_F(KeyboardHook, RecordingEndsWithNothingOnTimeOutOrCancel) {
    install();
    keys.foreground_own = true;
    auto timed_out = start_recording(std::chrono::milliseconds(50));
    // get() waits for the time-out itself, so no sleep is needed before the state is checked.
    EXPECT_EQ(timed_out.get(), std::nullopt);
    EXPECT_FALSE(keys.recording_pending());
    // The slot is empty again: the shortcut captures as usual.
    EXPECT_EQ(keys.press(kPrint), kSwallow);
    keys.release(kPrint);
    EXPECT_EQ(pressed_count("PrintScreen"), 1);

    auto cancelled = start_recording();
    cancel_shortcut_recording(*app.keyboard_hook);
    EXPECT_EQ(cancelled.get(), std::nullopt);
    EXPECT_FALSE(keys.recording_pending());
    cancel_shortcut_recording(*app.keyboard_hook);  // nothing pending: nothing happens
}

TEST_F(KeyboardHook, RecordingEndsWithNothingWhenTheProgramLeavesTheFront) {
    install();
    keys.foreground_own = true;
    auto recording = start_recording();
    keys.leave_front();
    // The limit for waiting is longer than the recording's own 20 seconds, so it is the log line
    // below that shows why the recording ended.
    ASSERT_EQ(recording.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(recording.get(), std::nullopt);
    EXPECT_FALSE(keys.recording_pending());
    EXPECT_TRUE(logged("INFO [hotkeys] recording ended: no window of the program is in front"));
    // The shortcuts capture again, in the other program and back in this one.
    EXPECT_EQ(keys.press(kPrint, 10), kSwallow);
    keys.release(kPrint, 20);
    keys.foreground_own = true;
    EXPECT_EQ(keys.press(kPrint, 30), kSwallow);
    keys.release(kPrint, 40);
    // One press in each program: losing the front ended the recording but left the hook working.
    EXPECT_EQ(pressed_count("PrintScreen"), 2);

    // A report that arrives after the recording already ended changes nothing, and the next
    // recording takes its chord as usual.
    keys.leave_front();
    keys.foreground_own = true;
    auto next = start_recording();
    EXPECT_EQ(keys.press(0x4B, 50), kSwallow);
    EXPECT_EQ(next.get(), "K");
}

TEST_F(KeyboardHook, ModifiersReleasedUnseenOnceTheKeyboardWentBackAreReadAgain) {
    install();
    // Ctrl is still down, or came up unseen, when the first key after the recording arrives.
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "PrintScreen"},
        {static_cast<uint32_t>(Modifier::Ctrl), "Ctrl+PrintScreen"},
    };
    // A running clock in milliseconds for the scripted events, carried from one case to the next.
    uint32_t now = 1000;
    for (const auto& [desktop_modifiers, fired] : cases) {
        SCOPED_TRACE(fired);
        keys.foreground_own = true;
        keys.modifiers_down = 0;
        auto recorded = start_recording();
        keys.press(kLCtrl, now);
        // Set only after the Ctrl press, so the state now agrees with the key that was tracked.
        keys.modifiers_down = static_cast<uint32_t>(Modifier::Ctrl);
        EXPECT_EQ(keys.press(0x4A, now + 10), kSwallow);
        EXPECT_EQ(recorded.get(), "Ctrl+J");
        EXPECT_EQ(keys.release(0x4A, now + 20), kSwallow);
        // The keyboard went back with J's release; Ctrl's release, if any, went elsewhere.
        keys.foreground_own = false;
        keys.modifiers_down = desktop_modifiers;
        KeyEvent print{kPrint, true, now + 100};
        // Tells the hook that keys went by unseen. Ctrl was tracked only 100 ms ago, well within
        // its 1500 ms, so without this flag the first case would still fire Ctrl+PrintScreen. With
        // it, the modifiers follow the reported state.
        print.keys_missed = true;
        EXPECT_EQ(keys.send(print), kSwallow);
        keys.release(kPrint, now + 110);
        EXPECT_EQ(pressed_count(fired), 1);
        keys.release(kLCtrl, now + 300);
        // Ten seconds is well beyond the 1500 ms for which a modifier counts, so the next case
        // starts with nothing held.
        now += 10'000;
    }
}

TEST_F(KeyboardHook, RecordingModeIsOnExactlyWhileARecordingIsPending) {
    install();
    keys.foreground_own = true;
    // Repeated because each round races the start of the recording against the key presses, and
    // the timing differs from round to round.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // Does not go through start_recording, which waits until the recording has begun and so
        // would remove the race. A K that passes came too early; the first swallowed one is the
        // recorder's.
        auto recorded = std::async(std::launch::async, [this] {
            return record_shortcut(*app.keyboard_hook, std::chrono::seconds(20));
        });
        // The key thread presses K until the recorder takes it, whenever the recording starts.
        while (keys.press(0x4B) != kSwallow) {
        }
        keys.release(0x4B);
        EXPECT_EQ(recorded.get(), "K");
        // By the time the caller has its answer, recording mode must already be off, or the next
        // round could begin in the wrong state.
        EXPECT_FALSE(keys.recording_pending());
    }
}

TEST_F(KeyboardHook, RecordingWithoutAHookAnswersNoneAtOnce) {
    // The app has a hook object before anything is installed, so the call is possible but has no
    // key source behind it. It answers with nothing, and cancelling has no effect.
    EXPECT_EQ(record_shortcut(*app.keyboard_hook, std::chrono::seconds(20)), std::nullopt);
    cancel_shortcut_recording(*app.keyboard_hook);
}

}  // namespace
}  // namespace kestrova
