#pragma once
// Opening things with the user's programs: a file with its default program, an address in its
// default program, and an item shown selected in the file manager. Nothing goes through a
// shell and nothing is run by the opener itself. Callable from any thread.
// The real implementation is make_opener (the platform library, over GIO and D-Bus).

#include <filesystem>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace kestrova {

class Opener {
  public:
    virtual ~Opener() = default;

    // Opens the file (or folder) at the absolute `path` with its default program.
    virtual ShellResult open_path(const std::filesystem::path& path) = 0;
    // Shows the item at the absolute `path` selected in its folder; where no file manager takes
    // that request, opens the folder that holds it.
    virtual ShellResult reveal_path(const std::filesystem::path& path) = 0;
    // Opens `url` with the default program for its scheme.
    virtual ShellResult open_url(const std::string& url) = 0;
};

std::unique_ptr<Opener> make_opener();

}  // namespace kestrova
