/*
 * Serves a tray menu from memory, with one mutex over the item texts, the recorded calls and the
 * configured failure, so a test can read them while another thread relabels. The service hands out
 * each tray as a Tray and keeps a shared pointer to the same object, so what the program does to
 * it shows in the test.
 */
#include "fakes/fake_tray.h"

#include <fmt/format.h>

namespace kestrova::test {

FakeTray::FakeTray(TrayOptions options) : options_(std::move(options)) {}

ShellResult FakeTray::set_item_text(const std::string& item_id, const std::string& text) {
    std::lock_guard lock(mutex_);
    // Recorded before the outcome is decided, so refused and unknown ids are listed too.
    calls_.push_back({item_id, text});
    if (failing_id_ == item_id) {
        return unexpected(failure_);
    }
    for (auto& entry : options_.menu) {
        if (!entry.is_separator() && entry.id == item_id) {
            entry.text = text;
            return {};
        }
    }
    return unexpected(fmt::format("no tray menu item with the id {}", item_id));
}

void FakeTray::choose(const std::string& item_id) {
    // Runs without the lock: a handler that calls set_item_text would otherwise deadlock on this
    // non-recursive mutex.
    if (options_.on_menu_item) {
        options_.on_menu_item(item_id);
    }
}

std::vector<TrayMenuEntry> FakeTray::menu() const {
    std::lock_guard lock(mutex_);
    return options_.menu;
}

std::string FakeTray::text_of(const std::string& item_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : options_.menu) {
        if (!entry.is_separator() && entry.id == item_id) {
            return entry.text;
        }
    }
    return {};
}

std::vector<TrayRelabelCall> FakeTray::relabel_calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeTray::fail_relabel_of(const std::string& item_id, std::string error) {
    std::lock_guard lock(mutex_);
    failing_id_ = item_id;
    failure_ = std::move(error);
}

ShellValue<std::shared_ptr<Tray>> FakeTrayService::create_tray(TrayOptions options) {
    if (creation_error_) {
        return unexpected(*creation_error_);
    }
    auto tray = std::make_shared<FakeTray>(std::move(options));
    trays_.push_back(tray);
    return std::shared_ptr<Tray>(tray);
}

}  // namespace kestrova::test
