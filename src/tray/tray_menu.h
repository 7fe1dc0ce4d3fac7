#pragma once
// The tray menu: two capture items, History, Settings and Quit, labelled in the settings'
// language, and what each item does.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tray.h"
#include "settings/settings.h"
#include "system/result.h"

namespace kestrova {

struct App;

// The five labelled items, in menu order (the separator before Quit is not held).
inline constexpr std::array<std::string_view, 5> kTrayItemIds = {"capture-area", "capture-video",
                                                                 "history", "settings", "quit"};

// The built tray, kept from start-up to exit; relabelled when the language changes.
struct TrayMenuItems {
    std::shared_ptr<Tray> tray;
};

// The items' texts for a locale, in the order of kTrayItemIds.
std::array<std::string_view, 5> tray_labels(AppLocale locale);

// Builds the icon and its menu and registers TrayMenuItems; the failure ends start-up.
Result<void, std::string> build_tray(App& app, AppLocale locale);

// The menu handler, on the main thread.
void handle_tray_menu_event(App& app, const std::string& item_id);

// Sets the five texts in order; stops at the first failure (later items keep their texts).
Result<void, std::string> relabel_tray_menu(TrayMenuItems& items, AppLocale locale);

}  // namespace kestrova
