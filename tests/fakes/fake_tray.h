#pragma once
// An in-memory tray: keeps the options it was built with and the current item texts, records
// every relabel call, can be told to fail, and lets a test choose an item as a user would.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace kestrova::test {

struct TrayRelabelCall {
    std::string item_id;
    std::string text;
};

class FakeTray : public Tray {
  public:
    explicit FakeTray(TrayOptions options);

    ShellResult set_item_text(const std::string& item_id, const std::string& text) override;

    // Calls the menu handler with this id, as a click on the item would.
    void choose(const std::string& item_id);

    // The menu as it is now (texts after every successful relabel).
    std::vector<TrayMenuEntry> menu() const;
    // The current text of an item; empty when there is no such item.
    std::string text_of(const std::string& item_id) const;
    std::vector<TrayRelabelCall> relabel_calls() const;
    const TrayIcon& icon() const { return options_.icon; }

    // From now on, relabelling this item fails with `error` and leaves its text unchanged.
    void fail_relabel_of(const std::string& item_id, std::string error);

  private:
    TrayOptions options_;
    mutable std::mutex mutex_;
    std::vector<TrayRelabelCall> calls_;
    std::optional<std::string> failing_id_;
    std::string failure_;
};

class FakeTrayService : public TrayService {
  public:
    ShellValue<std::shared_ptr<Tray>> create_tray(TrayOptions options) override;

    // Makes the next create_tray calls fail with this text.
    void fail_creation(std::string error) { creation_error_ = std::move(error); }

    // The trays built so far, oldest first.
    const std::vector<std::shared_ptr<FakeTray>>& trays() const { return trays_; }
    // The latest tray; null before the first.
    std::shared_ptr<FakeTray> tray() const { return trays_.empty() ? nullptr : trays_.back(); }

  private:
    std::optional<std::string> creation_error_;
    std::vector<std::shared_ptr<FakeTray>> trays_;
};

}  // namespace kestrova::test
