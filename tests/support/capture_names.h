#pragma once
// File names of the form the program gives its captures, one for each test id, so that tests
// can name records "a" or "cap-4" and still hand the catalog files it will act on.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace kestrova::test {

// "capture-20250102-030405-000-<each byte of the id as three digits>.png".
inline std::string capture_file_name(std::string_view id) {
    std::string digits;
    for (const char c : id) {
        digits += fmt::format("{:03}", static_cast<unsigned char>(c));
    }
    return "capture-20250102-030405-000-" + digits + ".png";
}

// Records' paths that name something other than one of the program's captures, each with the
// file it must never touch (the target of a link, the file in a folder).
struct HostilePath {
    std::string name;
    std::filesystem::path path;
    std::filesystem::path guarded;
    // A link under a capture's name: deleting its record removes the link, never its target.
    bool removable = false;
};

// Made under `root` (which may be the data folder): a foreign file named like no capture, a
// picture named like no capture outside the day folders of "captures" (the start-up adopts any
// PNG inside one), and, each under a capture's name, a link to a foreign file, a FIFO and a
// folder.
inline std::vector<HostilePath> make_hostile_paths(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path documents = root / "documents";
    const fs::path day = root / "captures" / "2025-01-02";
    fs::create_directories(documents);
    fs::create_directories(day);
    const fs::path report = documents / "report.pdf";
    write_file(report, "the user's own file");
    const fs::path holiday = root / "captures" / "holiday.png";
    write_file(holiday, "a picture the user put there");
    const fs::path link = day / capture_file_name("link");
    fs::create_symlink(report, link);
    const fs::path fifo = day / capture_file_name("fifo");
    ::mkfifo(fifo.c_str(), 0600);
    const fs::path folder = day / capture_file_name("folder");
    fs::create_directories(folder);
    write_file(folder / "inside.txt", "kept");
    return {
        {"outside", report, report},
        {"foreign name", holiday, holiday},
        {"symlink", link, report, true},
        {"fifo", fifo, fifo},
        {"folder", folder, folder / "inside.txt"},
    };
}

}  // namespace kestrova::test
