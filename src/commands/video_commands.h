#pragma once
// The recording bar's three commands: stop and keep, cancel, and the status.

namespace kestrova {

class Dispatcher;

void register_video_commands(Dispatcher& commands);

}  // namespace kestrova
