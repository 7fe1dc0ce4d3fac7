/*
 * Takes the file manager's name on the session bus and keeps the requests that arrive, for a test
 * to read back. The constructor blocks until serve(), on its own thread, has either got the name
 * or failed. While the loop runs, handle_call() unpacks each request and hands it to record(), and
 * requests() gives the test a copy; mutex_ guards the list between the two threads. serve()
 * creates and releases the connection, context and loop itself, so the destructor just asks the
 * loop to quit and joins.
 */
#include "file_manager_stand_in.h"

#include <gio/gio.h>

namespace kestrova::test {
namespace {

// GDBus checks incoming arguments against this signature before it calls handle_call(), which can
// therefore unpack them without checking their types. A change here needs the matching change in
// the format string there.
constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (g_strcmp0(method, "ShowItems") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
        return;
    }
    ShowItemsRequest request;
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const gchar* uri = nullptr;
    // "&s" lends a pointer into the parameters, so nothing is freed per item, and emplace_back
    // makes the copy that outlives the call.
    while (g_variant_iter_next(uris, "&s", &uri)) {
        request.uris.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    request.startup_id = startup_id;
    // Recorded before the reply is sent, so a caller that has its answer will find the request in
    // requests().
    static_cast<FileManagerStandIn*>(self)->record(std::move(request));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

FileManagerStandIn::FileManagerStandIn() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return finished_starting_; });
}

FileManagerStandIn::~FileManagerStandIn() {
    // Without the name, serve() runs no loop and releases loop_ and context_ by itself, so they
    // must not be touched here. With it, both last until the quit queued below.
    if (ready_) {
        // Queued on the loop's own context, so it also works before the loop has started.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
    }
    thread_.join();
}

void FileManagerStandIn::serve() {
    context_ = g_main_context_new();
    // Must precede the registration below, since GDBus sends the object's calls to the context
    // that is the thread's default at that moment.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = nullptr;
    guint registration = 0;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    bool owned = false;
    if (bus) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        GDBusInterfaceVTable vtable{handle_call, nullptr, nullptr, {}};
        registration =
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The connection holds its own reference to the interface description, so the parsed node
        // can go while the object stays registered.
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned = result == 1;  // primary owner
            g_variant_unref(reply);
        }
    }
    // Created even when the name was not won, so that the cleanup below is the same in both cases.
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    {
        // The results are published together under the lock, and the waiting constructor returns
        // after it sees finished_starting_, so ready() needs no lock later.
        std::lock_guard lock(mutex_);
        loop_ = loop;
        ready_ = owned;
        finished_starting_ = true;
    }
    started_.notify_all();
    if (owned) {
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    if (bus) {
        if (registration) {
            g_dbus_connection_unregister_object(bus, registration);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    // Has to happen on the thread that pushed the context, and before its reference is dropped.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

void FileManagerStandIn::record(ShowItemsRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<ShowItemsRequest> FileManagerStandIn::requests() const {
    // Returns a copy made under the lock, so the test can walk it while more requests come in.
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace kestrova::test
