#pragma once
// The application handle every subsystem receives: the folders, the shell and the platform
// services (non-owning; the program wires the real ones, tests wire fakes), and the shared
// states that live from start-up to exit. Each subsystem adds its service or state here.
//
// There is one handle per program, and it cannot be copied: subsystems take it by reference,
// and background work holds a pointer to it, which stays valid because the orderly exit
// (exit/orderly_exit.h) drains that work before the handle and its services go away.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/folders.h"
#include "platform/video_encoder.h"
#include "values/cloud_services.h"
#include "values/hotkey_action.h"
#include "values/updater_settings.h"

namespace kestrova {

class Autostart;
class ClipboardFacility;
struct ExitState;
class FolderPicker;
class ForegroundWindowSource;
class FrameSource;
class HotkeyState;
class KeySource;
struct KeyboardHookState;
class MonitorSource;
class Opener;
struct PendingUpdate;
struct RegionCaptureState;
class MemoryAssets;
class ScreenGrabber;
class Shell;
class TaskRuntime;
class TrayService;
struct TrayMenuItems;
struct VideoState;

struct App {
    App();  // with fresh shared states
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppFolders folders;
    Shell* shell = nullptr;
    std::map<std::string, std::string> env;  // the process environment, read once at start
    CloudServices cloud;

    KeySource* keys = nullptr;
    Autostart* autostart = nullptr;
    TaskRuntime* tasks = nullptr;  // command tasks and their blocking jobs
    TrayService* tray_service = nullptr;
    Opener* opener = nullptr;
    FolderPicker* folder_picker = nullptr;
    MonitorSource* monitors = nullptr;
    ScreenGrabber* screen = nullptr;
    ClipboardFacility* clipboard = nullptr;
    ForegroundWindowSource* foreground_window = nullptr;
    FrameSource* frame_source = nullptr;  // the frames of screen recordings
    VideoEncoderFactory video_encoder;    // opens a recording's encoder and file
    UpdaterSettings updater;              // the manifest's endpoint and update key

    // Stops a running recording and keeps its file; set by the recorder. The orderly exit calls
    // it off the main thread before it drains the task runtime, and it may block until the file
    // is finished. A display lost during an exit calls it a second time: it must allow that.
    std::function<void()> stop_and_keep_recording;

    // Starts what a shortcut or a tray item asks for, on the main thread; the start-up step sets
    // it to the capture routing (app/dispatch.h). Empty, a shortcut or an item starts nothing.
    std::function<void(HotkeyAction)> start_action;
    // Run on the main thread when Escape is pressed, whichever window has the keyboard: ends an
    // area session, whose overlay may not hold the keyboard yet (capture/session.h).
    std::function<void()> escape_pressed;

    // Shared states, made by the constructor.
    std::shared_ptr<HotkeyState> hotkey_state;
    std::shared_ptr<KeyboardHookState> keyboard_hook;
    std::shared_ptr<TrayMenuItems> tray_menu_items;  // registered by the setup step's tray
    std::shared_ptr<RegionCaptureState> region_capture;
    std::shared_ptr<MemoryAssets> memory_assets;  // the area sessions' previews, for the pages
    std::shared_ptr<VideoState> video;
    std::shared_ptr<ExitState> exit;
    std::shared_ptr<PendingUpdate> pending_update;
};

}  // namespace kestrova
