#pragma once
// An open file descriptor with one owner, closed when the owner goes (or earlier, by close).

#include <unistd.h>

#include <utility>

namespace kestrova {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { (void)close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes the descriptor now; false when close(2) reported a failure (for a file just
    // written, its data may not have reached the disk).
    bool close() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    // Closes what it holds and takes `fd`.
    void reset(int fd = -1) {
        (void)close();
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace kestrova
