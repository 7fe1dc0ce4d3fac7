/*
 * Keeps shared bytes in a mutex-guarded map, stored and released by the path given but found by
 * the resolved one.
 */
#include "platform/memory_assets.h"

namespace kestrova {

void MemoryAssets::hold(const std::filesystem::path& path, Bytes bytes) {
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    if (error || !bytes) {
        return;
    }
    // Locked only after the path is resolved, so disk access does not hold up lookups.
    std::lock_guard lock(mutex_);
    held_[path] = Held{std::move(real), std::move(bytes)};
}

void MemoryAssets::release(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
}

MemoryAssets::Bytes MemoryAssets::find(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& [given, held] : held_) {
        if (held.real == path) {
            return held.bytes;
        }
    }
    return nullptr;
}

}  // namespace kestrova
