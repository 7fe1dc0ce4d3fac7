#include "commands/video_commands.h"

#include "commands/dispatcher.h"
#include "video/recorder.h"

namespace kestrova {
namespace {

// Both answer at once; the finishing goes on on its own thread.
void stop_video_command(App& app) {
    stop_recording(app, true);
}

void cancel_video_command(App& app) {
    stop_recording(app, false);
}

nlohmann::ordered_json video_status_command(App& app) {
    return serialize_video_status(recording_status(app));
}

}  // namespace

void register_video_commands(Dispatcher& commands) {
    commands.add_inline("stop_video_command", stop_video_command);
    commands.add_inline("cancel_video_command", cancel_video_command);
    commands.add_inline("video_status_command", video_status_command);
}

}  // namespace kestrova
