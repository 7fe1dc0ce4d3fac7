/*
 * Builds the tray icon's menu, acts on its clicks and changes its texts when the language does.
 * Labels and item ids are paired by index, while clicks and relabelling find an item by its id.
 * build_tray has to succeed first, as it stores the tray that relabel_tray_menu later works on.
 */
#include "tray/tray_menu.h"

#include "events/events.h"
#include "exit/orderly_exit.h"
#include "handle/app.h"
#include "handle/main_window.h"
#include "system/log.h"
#include "tray/tray_icon.h"

namespace kestrova {

// The order here must follow kTrayItemIds, or an item would show another item's text. The views
// point at string literals, so they stay valid.
std::array<std::string_view, 5> tray_labels(AppLocale locale) {
    switch (locale) {
        case AppLocale::Uk:
            return {"Зробити скриншот", "Записати відео", "Історія", "Налаштування", "Вихід"};
        case AppLocale::En:
            return {"Take screenshot", "Record video", "History", "Settings", "Quit"};
        // Russian also serves as the fallback for a value outside the enumerators, which is why
        // its texts stand after the switch.
        case AppLocale::Ru:
            break;
    }
    return {"Сделать скриншот", "Записать видео", "История", "Настройки", "Выход"};
}

Result<void, std::string> build_tray(App& app, AppLocale locale) {
    const auto labels = tray_labels(locale);
    TrayOptions options;
    options.icon = tray_icon();
    for (size_t i = 0; i < kTrayItemIds.size(); ++i) {
        // The separator goes into the menu only, so the index i still matches ids to labels.
        if (kTrayItemIds[i] == "quit") {
            options.menu.push_back(TrayMenuEntry::separator());
        }
        options.menu.push_back(
            TrayMenuEntry::item(std::string(kTrayItemIds[i]), std::string(labels[i])));
    }
    // The callback keeps a plain pointer, so app must outlive every click the tray can deliver.
    App* handle = &app;
    options.on_menu_item = [handle](const std::string& id) { handle_tray_menu_event(*handle, id); };
    if (!app.tray_service) {
        return unexpected(std::string("no tray service"));
    }
    auto tray = app.tray_service->create_tray(std::move(options));
    RETURN_IF_ERROR(tray);
    // Set only once the tray exists, so a failed build leaves tray_menu_items as it was.
    app.tray_menu_items = std::make_shared<TrayMenuItems>(TrayMenuItems{std::move(*tray)});
    return {};
}

// Compares against the same id strings as kTrayItemIds, so a renamed id must change in both
// places; an id that matches none does nothing.
void handle_tray_menu_event(App& app, const std::string& item_id) {
    if (exit_under_way(app)) {
        return;  // quitting already; no item starts anything now
    }
    if (item_id == "quit") {
        request_orderly_exit(app, 0);
    } else if (item_id == "history") {
        show_main_window(app);
        // "main" is shown already; a page that cannot be told stays on its view.
        (void)emit_navigate_history(*app.shell);
    } else if (item_id == "settings") {
        show_main_window(app);
        // As above.
        (void)emit_navigate_settings(*app.shell);
    } else if (item_id == "capture-area") {
        log_info("Tray capture trigger: CaptureArea");
        // With no start_action set, the click is only logged.
        if (app.start_action) {
            app.start_action(HotkeyAction::CaptureArea);
        }
    } else if (item_id == "capture-video") {
        log_info("Tray capture trigger: RecordVideo");
        if (app.start_action) {
            app.start_action(HotkeyAction::RecordVideo);
        }
    }
}

Result<void, std::string> relabel_tray_menu(TrayMenuItems& items, AppLocale locale) {
    const auto labels = tray_labels(locale);
    for (size_t i = 0; i < kTrayItemIds.size(); ++i) {
        RETURN_IF_ERROR(
            items.tray->set_item_text(std::string(kTrayItemIds[i]), std::string(labels[i])));
    }
    return {};
}

}  // namespace kestrova
