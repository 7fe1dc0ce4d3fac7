#pragma once
// The native folder dialog. The real implementation is make_folder_picker (the platform
// library, a GTK file chooser shown on the main thread).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/main_thread_post.h"

namespace kestrova {

// Nothing when the dialog was dismissed (or the chosen entry is no local folder), else the
// chosen folder's path.
using FolderPickerCallback = std::function<void(std::optional<std::filesystem::path>)>;

class FolderPicker {
  public:
    virtual ~FolderPicker() = default;

    // Opens a folder dialog on the main thread, starting in `start_folder` or, where that does
    // not exist, in its nearest existing parent. Callable from any thread; returns at once.
    // `on_done` is called once, on the main thread, when the dialog closes.
    virtual void pick_folder(const std::filesystem::path& start_folder,
                             FolderPickerCallback on_done) = 0;

    // Closes every dialog still open (the program is ending), each reporting nothing, as if
    // dismissed. Callable from any thread; returns at once.
    virtual void close_open_dialogs() = 0;
};

// The folder the dialog starts in: `folder` itself when it is an existing folder, else its
// nearest existing parent folder; nothing when none exists (a relative path with no existing
// prefix).
std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder);

// `post_to_main` carries the dialog to the main thread.
std::unique_ptr<FolderPicker> make_folder_picker(MainThreadPost post_to_main);

}  // namespace kestrova
