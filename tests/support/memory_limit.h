#pragma once
// A lower limit on the process's data segments, for tests that show a reader or an encoder
// never reserves what it must not, or survives running out of memory; they skip under a
// sanitizer (kUnderSanitizer).

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/sanitizers.h"

namespace kestrova::test {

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
