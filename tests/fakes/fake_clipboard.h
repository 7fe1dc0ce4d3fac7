/*
 * Holds the last picture and text written, plus a log of the calls made. An operation that can
 * fail logs itself first and touches the stored content only after the failure check, so a failed
 * write leaves the earlier content in place. The mutex covers the log and the content but not the
 * public settings, which should be set before other threads call in.
 */
#pragma once
// A clipboard in memory that records every call in order (across threads), can fail, and can
// answer the read-back with another size.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"

namespace kestrova::test {

class FakeClipboard : public ClipboardFacility {
  public:
    std::optional<std::string> write_failure;
    std::optional<std::string> read_failure;
    std::optional<CapturedFrame> read_answer;  // else the last picture written
    std::chrono::milliseconds write_delay{0};

    Result<void, std::string> set_image(const CapturedFrame& frame) override {
        record("write " + std::to_string(frame.width));
        // Sleeps without the lock, so other threads can log calls during a slow write, whose own
        // entry is already there.
        std::this_thread::sleep_for(write_delay);
        if (write_failure) {
            return unexpected(*write_failure);
        }
        std::lock_guard lock(mutex_);
        image_ = frame;
        return {};
    }

    Result<CapturedFrame, std::string> read_image() override {
        std::this_thread::sleep_for(write_delay);
        std::lock_guard lock(mutex_);
        // Logs the width of the stored picture, 0 when there is none, even if read_answer then
        // supplies another size. Pushed directly because record would lock the mutex a second
        // time.
        calls_.push_back("read " + std::to_string(image_ ? image_->width : 0));
        if (read_failure) {
            return unexpected(*read_failure);
        }
        if (read_answer) {
            return *read_answer;
        }
        // Nothing written yet reads as a default frame, not as an error.
        return image_.value_or(CapturedFrame{});
    }

    Result<void, std::string> set_text(const std::string& text) override {
        record("text " + text);
        if (write_failure) {
            return unexpected(*write_failure);
        }
        std::lock_guard lock(mutex_);
        text_ = text;
        return {};
    }

    void keep_after_exit() override { record("keep"); }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<std::string> text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::optional<CapturedFrame> image_;
    std::optional<std::string> text_;
};

}  // namespace kestrova::test
