#pragma once
// The body source of one recording transfer attempt: reads the open file from its start up to
// the size given, counts what was read and tells the page ("kestrova://upload-progress") at most
// every 200 ms, and on every read that reaches the file's size.

#include <chrono>
#include <cstdint>
#include <string>

#include "system/result.h"

namespace kestrova {

struct App;

class ProgressReader {
  public:
    // Reads the open file `fd`, which stays the caller's, at offsets of its own: the
    // descriptor's position is neither used nor moved.
    ProgressReader(App& app, std::string capture_id, int fd, uint64_t total);

    // Bytes read (0 at the end of the file or once `total` bytes were read), or the file's
    // read error.
    Result<size_t, std::string> read(char* buffer, size_t size);

    uint64_t sent() const { return sent_; }

  private:
    std::chrono::steady_clock::time_point now() const;

    App& app_;
    std::string capture_id_;
    std::chrono::steady_clock::time_point last_event_;
    int fd_;
    uint64_t sent_ = 0;
    uint64_t total_;
};

}  // namespace kestrova
