/*
 * Maps the shell's run events, told apart by kind and window label, to the subsystem concerned;
 * other events and labels pass without effect.
 */
#include "app/run_events.h"

#include "capture/session.h"
#include "handle/main_window.h"
#include "hotkeys/keyboard_hook.h"

namespace kestrova {

void handle_run_event(App& app, RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::Exit:
            if (app.keyboard_hook) {
                uninstall_keyboard_hook(*app.keyboard_hook);
            }
            break;
        case RunEventKind::WindowCloseRequested:
            if (event.label == kMainWindowLabel) {
                // Set before the shell is looked at, so closing main is prevented even when there
                // is no shell to hide it.
                event.prevent = true;
                if (app.shell) {
                    // A main that cannot be hidden stays open; it is never destroyed.
                    (void)app.shell->hide_window(std::string(kMainWindowLabel));
                }
            }
            break;
        case RunEventKind::OverlayDismissed:
            if (event.label == kRegionOverlayLabel) {
                // Dismissal passes no error text, while a lost page passes its reason.
                end_region_capture_by_shell(app, std::nullopt);
            }
            break;
        case RunEventKind::PageLost:
            if (event.label == kRegionOverlayLabel) {
                end_region_capture_by_shell(app, "the selection page stopped: " + event.reason);
            }
            break;
        default:
            break;
    }
}

// The later launch's arguments are ignored; it only brings up the main window.
void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

}  // namespace kestrova
