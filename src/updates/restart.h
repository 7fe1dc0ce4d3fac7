#pragma once
// Starting the installed update in this process's place, once the shut-down has run.

#include <filesystem>

namespace kestrova {

// Marks every descriptor but the standard three close-on-exec (the single-instance lock and
// socket, the log, the display connection must not pass to the new image) and executes
// `executable` with `argv`, the arguments this process was started with. Returns only when
// that fails: logs ERROR "[update] could not restart: {}" and gives the exit code 1 (the new
// file is in place and serves the next start).
int restart_in_place(const std::filesystem::path& executable, char** argv);

}  // namespace kestrova
