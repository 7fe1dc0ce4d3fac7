#pragma once
// What a tray host does, for tests: stands in for the StatusNotifier watcher on the session bus,
// learns of an icon when it registers, and reads and clicks the icon's menu through the menu
// interface the icon exports. Its calls wait for the icon's answer, so make them from a thread
// other than the one that serves the icon when the icon lives in this very process.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bus_stand_in.h"

typedef struct _GVariant GVariant;

namespace kestrova::test {

struct ShownItem {
    int32_t id = 0;
    std::string label;
    std::string type;
    bool operator==(const ShownItem&) const = default;
};

class TrayHost {
  public:
    TrayHost();

    bool ready() const { return watcher_.ready(); }
    bool has_item();

    // The menu as the host shows it.
    std::vector<ShownItem> menu();
    // A property of the icon as the host reads it.
    std::string item_text(const std::string& property);
    // Clicks a menu entry.
    bool click(int32_t id);

  private:
    GVariant* on_call(const BusCall& call);
    std::string menu_path();

    std::mutex mutex_;
    std::string item_peer_;
    std::string item_path_;
    BusStandIn watcher_;
};

}  // namespace kestrova::test
