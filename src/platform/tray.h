#pragma once
// The tray icon in the notification area with its menu of labelled items and separators.
// The real service is make_tray_service (the platform library, over libayatana-appindicator3
// and GTK); tests use tests/fakes/fake_tray.h.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_thread_post.h"
#include "platform/shell.h"

namespace kestrova {

// A decoded icon: straight (not premultiplied) RGBA, rows from top to bottom, 4 bytes a pixel.
struct TrayIcon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// One menu entry: an enabled item without accelerator, or a separator (empty id).
struct TrayMenuEntry {
    std::string id;
    std::string text;

    static TrayMenuEntry item(std::string id, std::string text) {
        return {std::move(id), std::move(text)};
    }
    static TrayMenuEntry separator() { return {}; }
    bool is_separator() const { return id.empty(); }
};

// Called on the main thread with the id of the chosen item.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

struct TrayOptions {
    std::string id = "kestrova";     // the icon's name towards the tray host
    std::string title = "Kestrova";  // the name the tray host shows for the icon
    TrayIcon icon;
    std::vector<TrayMenuEntry> menu;  // in menu order
    TrayMenuHandler on_menu_item;
};

class Tray {
  public:
    virtual ~Tray() = default;

    // Sets the text of the item with this id. Callable from any thread: an unknown id is
    // answered at once with an error text; the new text reaches the menu on the main thread.
    virtual ShellResult set_item_text(const std::string& item_id, const std::string& text) = 0;
};

class TrayService {
  public:
    virtual ~TrayService() = default;

    // Builds the icon with its menu; call on the main thread. Where no tray host (or no D-Bus
    // session) exists the tray is created all the same and simply not shown. Fails on an
    // unusable icon (empty, or a pixel buffer of the wrong length) or a menu with two items
    // of the same id, with an error text.
    virtual ShellValue<std::shared_ptr<Tray>> create_tray(TrayOptions options) = 0;
};

// `post_to_main` carries relabelling and the tray's release to the main thread. The icon is kept
// as a PNG in `icon_folder` (the app cache's "tray"), which tray hosts are pointed at. Where that
// folder cannot take it, the icon goes to a private temporary folder removed with the tray, and
// failing that the tray shows the desktop's generic picture; each is logged, none is fatal.
std::unique_ptr<TrayService> make_tray_service(MainThreadPost post_to_main,
                                               std::filesystem::path icon_folder);

}  // namespace kestrova
