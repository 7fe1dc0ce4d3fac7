#pragma once
// Things that stand where a program file should be and cannot be read as one: the cases every
// reader of a state file must survive without a hang, a crash or an overwrite.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace kestrova::test {

enum class Unreadable { Folder, Fifo, LinkToDevZero, TooLarge, NoPermission };

struct UnreadableCase {
    Unreadable kind;
    std::string_view name;
    std::string_view reason;  // a part of the reason the reader gives
};

inline constexpr UnreadableCase kUnreadableCases[] = {
    {Unreadable::Folder, "a folder", "Is a directory"},
    {Unreadable::Fifo, "a FIFO", "not a regular file"},
    {Unreadable::LinkToDevZero, "a link to /dev/zero", "not a regular file"},
    {Unreadable::TooLarge, "a file past the limit", "File too large"},
    {Unreadable::NoPermission, "a file without read permission", "Permission denied"},
};

// Whether this case can be made here: root reads any file whatever its mode.
inline bool can_make(Unreadable kind) {
    return kind != Unreadable::NoPermission || ::geteuid() != 0;
}

// Makes the case at `path`; `limit` is the reader's size limit for the file.
inline void make_unreadable(const std::filesystem::path& path, Unreadable kind, uint64_t limit) {
    switch (kind) {
        case Unreadable::Folder:
            std::filesystem::create_directories(path);
            break;
        case Unreadable::Fifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case Unreadable::LinkToDevZero:
            std::filesystem::create_symlink("/dev/zero", path);
            break;
        case Unreadable::TooLarge:  // sparse: its size is all the reader looks at first
            write_file(path, "[");
            std::filesystem::resize_file(path, limit + 1);
            break;
        case Unreadable::NoPermission:
            write_file(path, "{}");
            ::chmod(path.c_str(), 0);
            break;
    }
}

// What is at `path` now, to show that nothing replaced it: its type and, for a regular
// file, its size.
inline std::string what_is_at(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    std::string kind = std::to_string(static_cast<int>(status.type()));
    if (status.type() == std::filesystem::file_type::regular) {
        kind += ":" + std::to_string(std::filesystem::file_size(path, error));
    }
    return kind;
}

}  // namespace kestrova::test
