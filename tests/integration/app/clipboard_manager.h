#pragma once
// A clipboard manager as a desktop session runs one: it owns CLIPBOARD_MANAGER, and when a
// program that is ending asks it to save the clipboard (SAVE_TARGETS), it copies the picture
// (image/png) and from then on serves it as the CLIPBOARD's owner itself.

#include <atomic>
#include <string>
#include <thread>

typedef struct _XDisplay Display;

namespace kestrova::test {

class ClipboardManagerStandIn {
  public:
    explicit ClipboardManagerStandIn(const std::string& display_name);
    ~ClipboardManagerStandIn();
    ClipboardManagerStandIn(const ClipboardManagerStandIn&) = delete;
    ClipboardManagerStandIn& operator=(const ClipboardManagerStandIn&) = delete;

    bool running() const { return display_ != nullptr; }
    // How many bytes of image/png it saved; 0 while it saved nothing.
    size_t saved_bytes() const { return saved_bytes_; }

  private:
    void serve();

    Display* display_ = nullptr;
    unsigned long window_ = 0;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_ = false;
    std::atomic<size_t> saved_bytes_ = 0;
    std::thread thread_;
};

}  // namespace kestrova::test
