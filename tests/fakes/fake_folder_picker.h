#pragma once
// A folder picker without a dialog: records the folder each pick starts in and answers at once
// with a set outcome, or holds the pick until the test answers it or drops it unanswered (as a
// dialog that went away without reporting).

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/folder_picker.h"

namespace kestrova::test {

class FakeFolderPicker : public FolderPicker {
  public:
    void pick_folder(const std::filesystem::path& start_folder,
                     FolderPickerCallback on_done) override;

    // Every later pick is answered at once with `outcome` (nothing = dismissed). The default.
    void answer_with(std::optional<std::filesystem::path> outcome);
    // Every later pick waits for answer_pending or drop_pending.
    void hold();
    // Answers the oldest held pick; false when none is held.
    bool answer_pending(std::optional<std::filesystem::path> outcome);
    // Destroys every held pick's callback without calling it.
    void drop_pending();
    // Answers every held pick with nothing, as closed dialogs do.
    void close_open_dialogs() override;

    // The folders the picks were asked to start in, in order.
    std::vector<std::filesystem::path> starts() const;
    size_t pending() const;

  private:
    mutable std::mutex mutex_;
    bool holding_ = false;
    std::optional<std::filesystem::path> outcome_;
    std::vector<std::filesystem::path> starts_;
    std::vector<FolderPickerCallback> held_;
};

}  // namespace kestrova::test
