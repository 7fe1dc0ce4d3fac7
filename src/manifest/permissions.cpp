/*
 * Holds the fixed grants of shell calls to window labels and answers questions about them. The
 * name lists are merged once into a table sorted by identifier, with the window labels attached to
 * each entry. shell_call_allowed finds an entry by binary search and then looks for the caller's
 * label among its grants, so both an unknown call and an unlisted window end in refusal. The
 * address check for the opener and the refusal text stand apart from the table and do not consult
 * it.
 */
#include "manifest/permissions.h"

#include <algorithm>
#include <array>

namespace kestrova {
namespace {

// Every call of the default permission sets of the app, event, image, menu, path, resources,
// tray, webview and window groups: granted to the three windows whose pages talk to the shell.
constexpr std::array kDefaultSet = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|shell_version",

    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",

    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",

    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",

    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",

    "plugin:resources|close",

    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",

    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",

    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};
// These are compared as whole strings, so a window with a label such as "main-2" gets none of
// these grants.
constexpr std::array kDefaultWindows = {"main", "region-selector-primary", "video-bar"};

// The calls only the main window's page makes: dialogs, the opener and changing its window.
constexpr std::array kMainWindowSet = {
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:window|hide",
    "plugin:window|minimize",
    "plugin:window|set_focus",
    "plugin:window|show",
    "plugin:window|toggle_maximize",
    "plugin:window|unminimize",
};

// The title bar of "main" and the recording bar move their windows.
constexpr const char* kDragging = "plugin:window|start_dragging";
constexpr std::array kDraggingWindows = {"main", "video-bar"};

// "main" is granted listening both through the core set and through its own event set; the
// second grant changes nothing in effect.
constexpr const char* kMainSecondListenGrant = "plugin:event|listen";

// Builds one entry per identifier. The three sources must stay disjoint: the lookup examines a
// single entry, so an identifier listed twice would have only one of its grant lists consulted. To
// give one call to more windows, extend the grants of its entry instead of adding a second one.
std::vector<PermissionEntry> build_table() {
    std::vector<PermissionEntry> table;
    for (const char* identifier : kDefaultSet) {
        // The entries hold string views, not copies. That works because they refer to string
        // literals, which live as long as the program.
        table.push_back({identifier, {kDefaultWindows.begin(), kDefaultWindows.end()}});
        // Converting to a string view makes this compare the characters; two plain char pointers
        // would compare addresses. The entry for listening ends up with four grants, "main"
        // appearing twice.
        if (std::string_view(identifier) == kMainSecondListenGrant) {
            table.back().grants.push_back("main");
        }
    }
    for (const char* identifier : kMainWindowSet) {
        table.push_back({identifier, {"main"}});
    }
    table.push_back({kDragging, {kDraggingWindows.begin(), kDraggingWindows.end()}});
    // The binary search needs this byte order, and the lists above do not supply it:
    // "plugin:app|version" stands before "plugin:app|shell_version" there. Because of the sort,
    // new names can be added to the lists at any position.
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
    return table;
}

}  // namespace

// The table is built on the first call, and the language guarantees a single initialisation even
// when threads arrive together. The returned reference stays valid until the program's static
// objects are destroyed.
const std::vector<PermissionEntry>& permission_table() {
    static const std::vector<PermissionEntry> table = build_table();
    return table;
}

bool shell_call_allowed(std::string_view identifier, std::string_view window_label) {
    const auto& table = permission_table();
    // Finds the first entry whose identifier is not less than the requested one, which need not be
    // a match. For "plugin:window|close" it stops at "plugin:window|current_monitor", and for a
    // name beyond the last entry it gives the end. Both checks below are therefore needed, the end
    // check first because the end must not be dereferenced.
    const auto found = std::lower_bound(
        table.begin(), table.end(), identifier,
        [](const PermissionEntry& entry, std::string_view id) { return entry.identifier < id; });
    if (found == table.end() || found->identifier != identifier) {
        return false;
    }
    // A known call still depends on the window: "plugin:window|start_dragging" passes for
    // "video-bar" but not for "region-selector-primary".
    return std::find(found->grants.begin(), found->grants.end(), window_label) !=
           found->grants.end();
}

bool opener_url_allowed(std::string_view url) {
    constexpr std::array kPatterns = {"mailto:", "tel:", "http://", "https://"};
    return std::any_of(kPatterns.begin(), kPatterns.end(),
                       [url](std::string_view prefix) { return url.starts_with(prefix); });
}

std::string shell_call_refusal(std::string_view identifier, std::string_view window_label) {
    return std::string(identifier) + " not allowed for the window \"" + std::string(window_label) +
           "\"";
}

}  // namespace kestrova
