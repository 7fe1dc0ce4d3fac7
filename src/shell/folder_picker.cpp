/*
 * Shows GTK's native folder chooser without waiting for the user and hands the chosen path, or
 * none, to a callback. One heap-allocated PickRequest travels as raw user data from pick_folder
 * through open_dialog to on_response, which takes it back and frees it.
 */
#include "platform/folder_picker.h"

#include <gtk/gtk.h>

namespace kestrova {
namespace {

struct PickRequest {
    std::optional<std::filesystem::path> start;
    FolderPickerCallback on_done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            // A location with no local path gives null here and ends as none chosen, like a
            // cancelled dialog.
            if (gchar* path = g_file_get_path(file)) {
                chosen = std::filesystem::path(path);
                g_free(path);
            }
            g_object_unref(file);
        }
    }
    // Destroying closes the dialog, but the reference from gtk_file_chooser_native_new is still
    // ours to drop. Both come before the callback, which may run for long or open another picker.
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    if (request->on_done) {
        request->on_done(std::move(chosen));
    }
}

gboolean open_dialog(gpointer data) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* request = static_cast<PickRequest*>(data);
    if (request->start) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->start->c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // Keeps this to one run: a repeat would open a second dialog on the same request, and
    // on_response would free it twice.
    return G_SOURCE_REMOVE;
}

class GtkFolderPicker : public FolderPicker {
  public:
    void pick_folder(const std::filesystem::path& start_folder,
                     FolderPickerCallback on_done) override {
        auto* request = new PickRequest{nearest_existing_folder(start_folder), std::move(on_done)};
        // Runs at once when called on the thread that runs the main loop, else queued there.
        g_main_context_invoke(nullptr, open_dialog, request);
    }
};

}  // namespace

std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // With only /home/a existing, /home/a/x/y is tried, then /home/a/x, then /home/a is returned.
    // A relative path runs out to empty; the root is its own parent and needs the break below.
    for (auto candidate = folder.lexically_normal(); !candidate.empty();
         candidate = candidate.parent_path()) {
        if (std::filesystem::is_directory(candidate, error)) {
            return candidate;
        }
        if (candidate == candidate.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

std::unique_ptr<FolderPicker> make_folder_picker() {
    return std::make_unique<GtkFolderPicker>();
}

}  // namespace kestrova
