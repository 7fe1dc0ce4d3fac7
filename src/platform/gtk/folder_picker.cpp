/*
 * Shows GTK's native folder dialog and reports the choice through a callback. Calls from any
 * thread are posted to the main thread, where the dialog is opened and recorded in a set of open
 * dialogs. A single response handler finishes every dialog, whether the user answered it or the
 * program closed it, so clean-up and the callback happen in one place.
 */
#include "platform/folder_picker.h"

#include <gtk/gtk.h>

#include <set>

namespace kestrova {
namespace {

struct PickRequest {
    std::optional<std::filesystem::path> start;
    FolderPickerCallback on_done;
};

// The dialogs open now (main thread only), so that an ending program can close them.
std::set<GtkNativeDialog*>& open_dialogs() {
    static std::set<GtkNativeDialog*> dialogs;
    return dialogs;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    open_dialogs().erase(dialog);
    // Takes back the ownership released when the signal was connected, so the request is freed on
    // return. This handler must run just once per dialog.
    std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        // GIO gives no path for a location without a local one, and the choice then stays empty as
        // if dismissed.
        g_autofree gchar* path = file ? g_file_get_path(file) : nullptr;
        if (path) {
            chosen = std::filesystem::path(path);
        }
    }
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    // The callback comes last, when the dialog is already gone and off the set, so it may ask for
    // another dialog.
    if (request->on_done) {
        request->on_done(std::move(chosen));
    }
}

void open_dialog(std::unique_ptr<PickRequest> request) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (request->start) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->start->c_str());
    }
    // The response handler takes the request and the dialog over.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request.release());
    open_dialogs().insert(GTK_NATIVE_DIALOG(dialog));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class GtkFolderPicker : public FolderPicker {
  public:
    explicit GtkFolderPicker(MainThreadPost post_to_main)
        : post_to_main_(std::move(post_to_main)) {}

    void pick_folder(const std::filesystem::path& start_folder,
                     FolderPickerCallback on_done) override {
        // The shared pointer makes the lambda copyable although the request has a single owner.
        // Running it moves the request out, so it must run only once.
        auto request = std::make_shared<std::unique_ptr<PickRequest>>(
            new PickRequest{nearest_existing_folder(start_folder), std::move(on_done)});
        post_to_main_([request] { open_dialog(std::move(*request)); });
    }

    void close_open_dialogs() override {
        post_to_main_([] {
            // Each answer takes its dialog off the set.
            const std::set<GtkNativeDialog*> open = open_dialogs();
            // Emitting the signal runs on_response at once, which erases from the original set;
            // looping over a copy keeps the iterator valid.
            for (GtkNativeDialog* dialog : open) {
                gtk_native_dialog_hide(dialog);
                // Any response other than accept leaves the choice empty.
                g_signal_emit_by_name(dialog, "response", GTK_RESPONSE_DELETE_EVENT);
            }
        });
    }

  private:
    MainThreadPost post_to_main_;
};

}  // namespace

std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // Climbs one parent at a time: for "/home/u/a/b" with only "/home/u" existing, it tries b,
    // then a, then answers "/home/u". A relative path runs out to an empty one, which ends the
    // loop.
    for (auto candidate = folder.lexically_normal(); !candidate.empty();
         candidate = candidate.parent_path()) {
        if (std::filesystem::is_directory(candidate, error)) {
            return candidate;
        }
        // The root is its own parent, so without this check a root that fails the test would loop
        // forever.
        if (candidate == candidate.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

std::unique_ptr<FolderPicker> make_folder_picker(MainThreadPost post_to_main) {
    return std::make_unique<GtkFolderPicker>(std::move(post_to_main));
}

}  // namespace kestrova
