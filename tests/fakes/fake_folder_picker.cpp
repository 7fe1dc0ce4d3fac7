/*
 * Answers a pick at once with the set outcome, or queues its callback until a test answers or
 * drops it. Callbacks run with the mutex released, because one that calls back into this picker
 * would otherwise lock it twice.
 */
#include "fakes/fake_folder_picker.h"

namespace kestrova::test {

void FakeFolderPicker::pick_folder(const std::filesystem::path& start_folder,
                                   FolderPickerCallback on_done) {
    std::unique_lock lock(mutex_);
    starts_.push_back(start_folder);
    if (holding_) {
        held_.push_back(std::move(on_done));
        return;
    }
    // Copied, so that later picks get the same outcome.
    auto outcome = outcome_;
    lock.unlock();
    on_done(std::move(outcome));
}

void FakeFolderPicker::answer_with(std::optional<std::filesystem::path> outcome) {
    // Picks already held stay held; only later ones are affected.
    std::lock_guard lock(mutex_);
    holding_ = false;
    outcome_ = std::move(outcome);
}

void FakeFolderPicker::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

bool FakeFolderPicker::answer_pending(std::optional<std::filesystem::path> outcome) {
    std::unique_lock lock(mutex_);
    if (held_.empty()) {
        return false;
    }
    auto callback = std::move(held_.front());
    held_.erase(held_.begin());
    lock.unlock();
    callback(std::move(outcome));
    return true;
}

void FakeFolderPicker::drop_pending() {
    // Outlives the locked block, so the callbacks are destroyed after the mutex is free.
    std::vector<FolderPickerCallback> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(held_);
    }
}

void FakeFolderPicker::close_open_dialogs() {
    // Also answers a pick that a callback adds while holding is on.
    while (answer_pending(std::nullopt)) {
    }
}

std::vector<std::filesystem::path> FakeFolderPicker::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

size_t FakeFolderPicker::pending() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

}  // namespace kestrova::test
