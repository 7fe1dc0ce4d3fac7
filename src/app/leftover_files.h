#pragma once
// Start-up care of the folders the program writes: its own data and cache folders exist with
// mode 0700, and the temporary files that an earlier run left behind when it ended mid-write
// are removed from every folder the writer puts them in.

#include "handle/app.h"

namespace kestrova {

void tidy_written_folders(App& app);

}  // namespace kestrova
