#pragma once
// Pictures the program made itself and keeps in memory under the real path of their file, so
// that the asset scheme answers them from memory instead of reading the file piece by piece.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova {

class MemoryAssets {
  public:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // Holds `bytes` for the file at `path`, which must exist: the scheme asks by its real path.
    // A path that cannot be resolved is not held, and its file is served from disk.
    void hold(const std::filesystem::path& path, Bytes bytes);
    // Lets the bytes held for `path` (as given to `hold`) go; the file may be gone already.
    void release(const std::filesystem::path& path);
    // The bytes held for the file at the real path `path`; none when they are not held.
    Bytes find(const std::filesystem::path& path) const;

  private:
    mutable std::mutex mutex_;
    struct Held {
        std::filesystem::path real;
        Bytes bytes;
    };
    std::map<std::filesystem::path, Held> held_;  // by the path given to `hold`
};

}  // namespace kestrova
