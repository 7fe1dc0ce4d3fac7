#pragma once
// The application handle every subsystem receives: the folders, the shell and the platform
// services (non-owning; the program wires the real ones, tests wire fakes), and the shared
// states that live from start-up to exit. Each subsystem adds its service or state here.

#include <map>
#include <string>

#include "cloud/cloud_services.h"
#include "platform/folders.h"
#include "platform/shell.h"

namespace kestrova {

struct App {
    AppFolders folders;
    Shell* shell = nullptr;
    std::map<std::string, std::string> env;  // the process environment, read once at start
    CloudServices cloud;
};

}  // namespace kestrova
