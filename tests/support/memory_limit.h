#pragma once
// A lower limit on the process's data segments, for tests that show a reader or an encoder
// never reserves what it must not, or survives running out of memory. The address and thread
// sanitizers reserve memory of their own and abort where the limit bites, so these tests skip
// under them.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace kestrova::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// The bytes of the process's data segments, which RLIMIT_DATA bounds ("VmData" in kB).
inline uint64_t data_in_use() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmData:") {
            uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes << 10;
        }
    }
    return 0;
}

// Allows `headroom` bytes more than are in use now, until it goes.
class DataLimit {
  public:
    explicit DataLimit(uint64_t headroom) {
        ::getrlimit(RLIMIT_DATA, &previous_);
        struct rlimit limit = previous_;
        limit.rlim_cur = data_in_use() + headroom;
        ::setrlimit(RLIMIT_DATA, &limit);
    }
    ~DataLimit() { ::setrlimit(RLIMIT_DATA, &previous_); }
    DataLimit(const DataLimit&) = delete;
    DataLimit& operator=(const DataLimit&) = delete;

  private:
    struct rlimit previous_ {};
};

}  // namespace kestrova::test
