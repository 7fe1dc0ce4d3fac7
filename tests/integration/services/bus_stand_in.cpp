/*
 * Runs a D-Bus service on a thread of its own so that a test can talk to it as to another program.
 * The constructor starts the thread and blocks until serve() has connected, registered the object
 * and asked for the name; the thread then runs its main loop if the name was won. Incoming calls
 * and property reads reach the handlers through BusStandInAccess on that thread, so state a
 * handler shares with the test needs a lock. The destructor stops the loop and joins the thread
 * before it releases what both used.
 */
#include "bus_stand_in.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

namespace kestrova::test {

struct BusStandInAccess {
    static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self) {
        auto* stand_in = static_cast<BusStandIn*>(self);
        GVariant* reply = stand_in->on_call_(BusCall{sender ? sender : "", method, parameters});
        // Consumes the invocation and a floating reply, so neither is freed here; a null reply is
        // sent as an empty tuple.
        g_dbus_method_invocation_return_value(invocation, reply);
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError** error, gpointer self) {
        auto* stand_in = static_cast<BusStandIn*>(self);
        GVariant* value = stand_in->on_property_ ? stand_in->on_property_(property) : nullptr;
        // GDBus requires an error to be set whenever a getter returns null, which here covers both
        // a service without a property handler and a property the handler doesn't know.
        if (!value) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s",
                        property);
        }
        return value;
    }
};

BusStandIn::BusStandIn(std::string name, std::string object_path, std::string interface_xml,
                       MethodHandler on_call, PropertyHandler on_property)
    : name_(std::move(name)),
      object_path_(std::move(object_path)),
      interface_xml_(std::move(interface_xml)),
      on_call_(std::move(on_call)),
      on_property_(std::move(on_property)) {
    std::mutex mutex;
    std::condition_variable started;
    bool finished_starting = false;
    thread_ = std::thread([&] {
        context_ = g_main_context_new();
        // GDBus delivers calls to the context that is the thread's default when the object is
        // registered, so this must come before serve().
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        serve();
        {
            std::lock_guard lock(mutex);
            finished_starting = true;
        }
        started.notify_all();
        if (ready_) {
            g_main_loop_run(loop_);
        }
        g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex);
    // The flag keeps the wait from hanging when the thread has finished starting before the wait
    // begins.
    started.wait(lock, [&] { return finished_starting; });
}

void BusStandIn::serve() {
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) {
        return;
    }
    // A connection of its own, not the shared one of the process, gives the service a separate
    // unique name and lets the destructor close it.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) {
        return;
    }
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(interface_xml_.c_str(), nullptr);
    if (!node) {
        return;
    }
    GDBusInterfaceVTable vtable{
        BusStandInAccess::method_call, BusStandInAccess::get_property, nullptr, {}};
    // Registered before the name is requested, so a peer that sees the name finds the object
    // behind it. GDBus copies the vtable and keeps the interface description, so both locals may
    // go.
    g_dbus_connection_register_object(bus_, object_path_.c_str(), node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Flag 4 asks not to be queued: if another connection holds the name, the answer is 3 and
        // ready_ stays false.
        ready_ = result == 1;  // the primary owner
    }
}

BusStandIn::~BusStandIn() {
    // Queued on the loop's own context, so it also works before the loop has started.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

GVariant* BusStandIn::call(const std::string& peer, const std::string& path,
                           const std::string& interface, const std::string& method,
                           GVariant* parameters, std::string* error) {
    g_autoptr(GError) failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, peer.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
    // A caller that passes no `error` still learns of the failure from the null result.
    if (!reply && error) {
        *error = failure ? failure->message : "no reply";
    }
    return reply;
}

}  // namespace kestrova::test
