/*
 * Hands files, folders and addresses to the user's programs through GIO, and asks the file manager
 * over the session bus to show an item. Paths are checked and turned into file URIs first, so they
 * share one launch call with addresses. Failures come back as text in the result; only a failed
 * reveal gets a second attempt, which opens the containing folder. Nothing is kept between calls.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "system/log.h"

namespace kestrova {
namespace {

// The file manager's request to show items selected in their folders.
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kFileManagerTimeoutMs = 5000;

std::string error_text(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

std::string file_uri(const std::filesystem::path& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree gchar* uri = g_file_get_uri(file);
    return uri;
}

ShellResult launch_default_for_uri(const std::string& uri) {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return unexpected(error_text(error));
    }
    return {};
}

// An absolute path to an existing item, or the reason it is not one.
ShellResult check_item(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return unexpected(fmt::format("{} is not an absolute path", path.string()));
    }
    // With an error code the check does not throw; a lookup that fails, for instance for lack of
    // permission, counts as not existing.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return unexpected(fmt::format("{} does not exist", path.string()));
    }
    return {};
}

ShellResult show_items_through_file_manager(const std::string& uri) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        return unexpected(error_text(error));
    }
    // The "^as" format reads strings up to a null pointer, so the list must end with one.
    const gchar* uris[] = {uri.c_str(), nullptr};
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_sync(bus, kFileManagerName, kFileManagerPath, kFileManagerName,
                                    "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
    if (!reply) {
        return unexpected(error_text(error));
    }
    return {};
}

class GioOpener : public Opener {
  public:
    ShellResult open_path(const std::filesystem::path& path) override {
        RETURN_IF_ERROR(check_item(path));
        return launch_default_for_uri(file_uri(path));
    }

    ShellResult reveal_path(const std::filesystem::path& path) override {
        RETURN_IF_ERROR(check_item(path));
        // "/a/./folder/" becomes "/a/folder/", which has no file name, and then "/a/folder";
        // without this the fallback would open the folder itself instead of "/a".
        auto item = path.lexically_normal();
        if (!item.has_filename() && item.has_parent_path()) {
            item = item.parent_path();  // "/a/folder/" names the folder itself
        }
        auto shown = show_items_through_file_manager(file_uri(item));
        if (shown) {
            return shown;
        }
        log_info("[opener] file manager did not show the item ({}); opening its folder",
                 shown.error());
        return launch_default_for_uri(file_uri(item.parent_path()));
    }

    ShellResult open_url(const std::string& url) override {
        // Only an absolute URI passes, so "example.org" without a scheme is refused here.
        if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
            return unexpected(fmt::format("{} is not a valid address", url));
        }
        return launch_default_for_uri(url);
    }
};

}  // namespace

std::unique_ptr<Opener> make_opener() {
    return std::make_unique<GioOpener>();
}

}  // namespace kestrova
