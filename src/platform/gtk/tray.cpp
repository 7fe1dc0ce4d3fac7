#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "errors/app_error.h"
#include "system/log.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

// What an item's "activate" handler needs; owned by the signal connection.
struct ItemActivation {
    std::string id;
    std::shared_ptr<TrayMenuHandler> handler;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    const auto* activation = static_cast<ItemActivation*>(data);
    try {
        (*activation->handler)(activation->id);
    } catch (const std::exception& error) {
        log_error("Tray menu handler failed for {}: {}", activation->id, error.what());
    } catch (...) {
        log_error("Tray menu handler failed for {}", activation->id);
    }
}

ShellResult check_options(const TrayOptions& options) {
    const uint64_t expected = uint64_t{options.icon.width} * options.icon.height * 4;
    if (expected == 0 || options.icon.rgba.size() != expected) {
        return unexpected(fmt::format("tray icon of {}x{} pixels with {} bytes is unusable",
                                      options.icon.width, options.icon.height,
                                      options.icon.rgba.size()));
    }
    std::set<std::string> ids;
    for (const auto& entry : options.menu) {
        if (!entry.is_separator() && !ids.insert(entry.id).second) {
            return unexpected(fmt::format("tray menu item id {} is used twice", entry.id));
        }
    }
    return {};
}

ShellValue<std::string> icon_png(const TrayIcon& icon) {
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    g_autofree gchar* buffer = nullptr;
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
        return unexpected(fmt::format("could not encode the tray icon: {}", error->message));
    }
    return std::string(buffer, size);
}

// Tray hosts take icons by name from a folder. The icon lives in one folder for good and is
// written only when it is missing or differs, so nothing is left behind per run. The folder
// must be the user's own: another user could swap the icon there, or lay a link for the icon's
// write to follow (which even a process that may write anywhere must not do).
ShellResult place_icon(const TrayIcon& icon, const std::filesystem::path& folder,
                       const std::string& name) {
    auto png = icon_png(icon);
    RETURN_IF_ERROR(png);
    if (auto made = create_private_folders(folder); !made) {
        return unexpected(fmt::format("could not create the tray icon folder: {}", made.error()));
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return unexpected(
            fmt::format("could not look at the tray icon folder: {}", g_strerror(errno)));
    }
    if (info.st_uid != ::geteuid()) {
        return unexpected(
            fmt::format("the tray icon folder {} belongs to another user", path_display(folder)));
    }
    const std::filesystem::path file = folder / (name + ".png");
    // A file larger than the icon differs from it, so the read need not take more.
    if (const auto present = read_whole_file(file, png->size() + 1); present && *present == *png) {
        return {};
    }
    if (auto written = write_private_file(file, *png); !written) {
        return unexpected(fmt::format("could not write the tray icon: {}", written.error()));
    }
    return {};
}

// A private folder of the temp folder holding the icon, for when the cache's cannot (a file in
// its place, a cache folder of another user's); removed with the tray.
ShellValue<std::filesystem::path> place_icon_in_temporary_folder(const TrayIcon& icon,
                                                                 const std::string& name) {
    std::string pattern =
        (std::filesystem::path(g_get_tmp_dir()) / "kestrova-tray-XXXXXX").string();
    if (!::g_mkdtemp_full(pattern.data(), 0700)) {
        return unexpected(
            fmt::format("could not create a temporary icon folder: {}", g_strerror(errno)));
    }
    const std::filesystem::path folder = pattern;
    if (auto placed = place_icon(icon, folder, name); !placed) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return unexpected(placed.error());
    }
    return folder;
}

// Where the tray takes its icon from: the cache's folder, else a temporary one; without
// either the tray still runs, with the desktop's generic picture in place of its own.
struct IconPlace {
    std::string folder;
    std::string name;
    std::optional<std::filesystem::path> temporary;
};

IconPlace place_tray_icon(const TrayIcon& icon, const std::filesystem::path& folder,
                          const std::string& name) {
    const auto placed = place_icon(icon, folder, name);
    if (placed) {
        return {folder.string(), name, std::nullopt};
    }
    auto temporary = place_icon_in_temporary_folder(icon, name);
    if (temporary) {
        log_error("[tray] {}; the icon is kept in {} for this run", placed.error(),
                  path_display(*temporary));
        return {temporary->string(), name, std::move(*temporary)};
    }
    log_error("[tray] {}; {}; the tray runs without its icon", placed.error(), temporary.error());
    return {"", "image-x-generic", std::nullopt};
}

// Puts the icon folder on GTK's icon search path unless it is there. The indicator's own
// fallback icon (its GtkStatusIcon where no tray host runs) does the same when it appears, but
// libayatana-appindicator 0.5.92 looks for the folder with a loop (status_icon_changes, its
// condition `i < n_elements || path[i] == NULL`) that reads on past the list's end while it finds
// neither the folder nor a non-null word. Under AddressSanitizer's allocator that memory is zeros
// up to an unmapped page, and the program crashed there about one start in two. With the folder
// already on the path the loop stops at it.
void add_to_icon_search_path(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    g_auto(GStrv) paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    for (gint i = 0; i < count; ++i) {
        if (folder == paths[i]) {
            return;
        }
    }
    gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// Holds a GObject reference; a task posted to the main thread may outlive the tray.
struct ObjectRef {
    explicit ObjectRef(gpointer object) : object(g_object_ref(object)) {}
    ObjectRef(const ObjectRef& other) : object(g_object_ref(other.object)) {}
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef() { g_object_unref(object); }
    gpointer object;
};

class IndicatorTray : public Tray {
  public:
    IndicatorTray(const TrayOptions& options, IconPlace icon, MainThreadPost post_to_main)
        : post_to_main_(std::move(post_to_main)),
          icon_folder_(std::move(icon.folder)),
          icon_name_(std::move(icon.name)),
          temporary_icon_folder_(std::move(icon.temporary)) {
        auto handler = std::make_shared<TrayMenuHandler>(options.on_menu_item);
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (const auto& entry : options.menu) {
            GtkWidget* widget = entry.is_separator()
                                    ? gtk_separator_menu_item_new()
                                    : gtk_menu_item_new_with_label(entry.text.c_str());
            if (!entry.is_separator()) {
                g_signal_connect_data(
                    widget, "activate", G_CALLBACK(on_item_activate),
                    new ItemActivation{entry.id, handler},
                    [](gpointer data, GClosure*) { delete static_cast<ItemActivation*>(data); },
                    GConnectFlags(0));
                items_.emplace(entry.id, widget);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
            gtk_widget_show(widget);
        }
        indicator_ = app_indicator_new(options.id.c_str(), icon_name_.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(indicator_, options.title.c_str());
        if (!icon_folder_.empty()) {
            add_to_icon_search_path(icon_folder_);
            app_indicator_set_icon_theme_path(indicator_, icon_folder_.c_str());
        }
        app_indicator_set_icon_full(indicator_, icon_name_.c_str(), "");
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    // GTK objects go away on the main thread, whichever thread lets go of the tray. A
    // temporary icon goes at once, so that it is not left behind when the loop has ended.
    ~IndicatorTray() override {
        post_to_main_([indicator = indicator_, menu = menu_] {
            g_object_unref(indicator);
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        });
        if (temporary_icon_folder_) {
            std::error_code ignored;
            std::filesystem::remove_all(*temporary_icon_folder_, ignored);
        }
    }

    ShellResult set_item_text(const std::string& item_id, const std::string& text) override {
        const auto found = items_.find(item_id);
        if (found == items_.end()) {
            return unexpected(fmt::format("no tray menu item with the id {}", item_id));
        }
        post_to_main_([item = ObjectRef(found->second), text] {
            gtk_menu_item_set_label(GTK_MENU_ITEM(item.object), text.c_str());
        });
        return {};
    }

  private:
    MainThreadPost post_to_main_;
    std::string icon_folder_;
    std::string icon_name_;
    std::optional<std::filesystem::path> temporary_icon_folder_;
    GtkWidget* menu_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    std::map<std::string, GtkWidget*> items_;  // fixed once built; read from any thread
};

class IndicatorTrayService : public TrayService {
  public:
    IndicatorTrayService(MainThreadPost post_to_main, std::filesystem::path icon_folder)
        : post_to_main_(std::move(post_to_main)), icon_folder_(std::move(icon_folder)) {}

    ShellValue<std::shared_ptr<Tray>> create_tray(TrayOptions options) override {
        RETURN_IF_ERROR(check_options(options));
        const std::string name = options.id + "-tray";
        return std::shared_ptr<Tray>(std::make_shared<IndicatorTray>(
            options, place_tray_icon(options.icon, icon_folder_, name), post_to_main_));
    }

  private:
    MainThreadPost post_to_main_;
    std::filesystem::path icon_folder_;
};

}  // namespace

std::unique_ptr<TrayService> make_tray_service(MainThreadPost post_to_main,
                                               std::filesystem::path icon_folder) {
    return std::make_unique<IndicatorTrayService>(std::move(post_to_main), std::move(icon_folder));
}

}  // namespace kestrova
