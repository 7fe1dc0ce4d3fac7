#pragma once
// The overlay page's four area commands: read the open session, show the overlay once its
// picture is painted, cancel, and confirm a selection.

namespace kestrova {

class Dispatcher;

void register_area_commands(Dispatcher& commands);

}  // namespace kestrova
