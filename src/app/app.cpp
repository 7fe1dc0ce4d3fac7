#include "app/app.h"

#include "app/exit_state.h"
#include "capture/region_state.h"
#include "hotkeys/hotkey_status.h"
#include "hotkeys/keyboard_hook.h"

namespace kestrova {

App::App()
    : hotkey_state(std::make_shared<HotkeyState>()),
      keyboard_hook(std::make_shared<KeyboardHookState>()),
      region_capture(std::make_shared<RegionCaptureState>()),
      exit(std::make_shared<ExitState>()) {}

}  // namespace kestrova
