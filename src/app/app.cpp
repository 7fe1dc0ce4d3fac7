/*
 * Creates the shared states along with the handle, so these pointers are set before any subsystem
 * sees it; whoever copies one keeps that state alive even after the handle is gone.
 */
#include "handle/app.h"

#include "capture/region_state.h"
#include "exit/exit_state.h"
#include "hotkeys/hotkey_status.h"
#include "hotkeys/keyboard_hook.h"
#include "platform/memory_assets.h"
#include "updates/pending_update.h"
#include "video/video_state.h"

namespace kestrova {

App::App()
    : hotkey_state(std::make_shared<HotkeyState>()),
      keyboard_hook(std::make_shared<KeyboardHookState>()),
      region_capture(std::make_shared<RegionCaptureState>()),
      memory_assets(std::make_shared<MemoryAssets>()),
      video(std::make_shared<VideoState>()),
      exit(std::make_shared<ExitState>()),
      pending_update(std::make_shared<PendingUpdate>()) {}

}  // namespace kestrova
