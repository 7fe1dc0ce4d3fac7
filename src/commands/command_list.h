#pragma once
// Every command group's registration, called once when the application is built.

#include "commands/dispatcher.h"

namespace kestrova {

void register_all_commands(Dispatcher& commands);

}  // namespace kestrova
