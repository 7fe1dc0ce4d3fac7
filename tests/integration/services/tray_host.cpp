/*
 * Plays the tray host's side of the StatusNotifier protocol over D-Bus. An icon's registration
 * call stores its bus name and object path, and the later requests are addressed with them, so
 * wait for has_item() before asking for anything. Menu requests first read the icon's Menu
 * property to learn where the menu object is, then talk to that object. A request without a reply
 * gives an empty result or false.
 */
#include "tray_host.h"

#include <gio/gio.h>

namespace kestrova::test {

// The watcher is the last member, so the mutex and strings its callback uses are built before it
// and destroyed after it. Keep that order.
TrayHost::TrayHost()
    : watcher_(
          "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/>"
          "</method>"
          "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/>"
          "</method>"
          "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
          "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
          "<property name='ProtocolVersion' type='i' access='read'/>"
          "</interface></node>",
          [this](const BusCall& call) { return on_call(call); },
          [](const std::string& property) -> GVariant* {
              if (property == "IsStatusNotifierHostRegistered") {
                  // Icons may look for a host before showing themselves, so one is always
                  // reported.
                  return g_variant_new_boolean(TRUE);
              }
              if (property == "ProtocolVersion") {
                  return g_variant_new_int32(0);
              }
              if (property == "RegisteredStatusNotifierItems") {
                  return g_variant_new_strv(nullptr, 0);
              }
              return nullptr;
          }) {}

bool TrayHost::has_item() {
    std::lock_guard lock(mutex_);
    return !item_peer_.empty();
}

std::vector<ShownItem> TrayHost::menu() {
    std::vector<ShownItem> items;
    // Parent 0 is the menu's root, depth -1 asks for the whole tree, and an empty name list asks
    // for all properties.
    g_autoptr(GVariant) layout =
        watcher_.call(item_peer_, menu_path(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) {
        return items;
    }
    guint32 revision = 0;
    g_autoptr(GVariant) root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    // A layout node is (id, properties, children), so index 2 holds the entries.
    g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Children travel as an array of variants; the box has to be opened to reach the node
        // inside.
        g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
        g_autoptr(GVariant) child = g_variant_get_variant(boxed);
        ShownItem item;
        g_variant_get_child(child, 0, "i", &item.id);
        g_autoptr(GVariant) properties = g_variant_get_child_value(child, 1);
        // "&s" lends text owned by the variant; the assignments copy it before the variant is
        // released. A missing property leaves its field empty.
        const gchar* text = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &text)) {
            item.label = text;
        }
        if (g_variant_lookup(properties, "type", "&s", &text)) {
            item.type = text;
        }
        items.push_back(item);
    }
    return items;
}

std::string TrayHost::item_text(const std::string& property) {
    g_autoptr(GVariant) reply =
        watcher_.call(item_peer_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()));
    if (!reply) {
        return {};
    }
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // This accepts object paths as well as strings, which menu_path() relies on.
    return g_variant_get_string(value, nullptr);
}

bool TrayHost::click(int32_t id) {
    g_autoptr(GVariant) reply =
        watcher_.call(item_peer_, menu_path(), "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // True means the icon answered the call, not that its click handler has run.
    return reply != nullptr;
}

GVariant* TrayHost::on_call(const BusCall& call) {
    if (call.method == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        g_variant_get(call.parameters, "(&s)", &service);
        // For example, "/a/Item" sent by ":1.5" gives peer ":1.5" and path "/a/Item", while
        // "org.a.Item" gives that name and "/StatusNotifierItem".
        std::lock_guard lock(mutex_);
        // An item names itself by its object path (its bus name is the caller) or by a bus
        // name (its object is then at the usual path).
        item_peer_ = service[0] == '/' ? call.sender : service;
        item_path_ = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    return nullptr;
}

// The icon's menu object, an object path read as text.
std::string TrayHost::menu_path() {
    return item_text("Menu");
}

}  // namespace kestrova::test
