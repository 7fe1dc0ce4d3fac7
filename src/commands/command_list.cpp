#include "commands/command_list.h"

namespace kestrova {

// Each group lives in src/commands/<group>_commands.cpp. One declaration and one call per
// group; the groups are kept apart by blank lines.

void register_diagnostic_commands(Dispatcher& commands);

void register_cloud_commands(Dispatcher& commands);

void register_save_commands(Dispatcher& commands);

void register_catalog_commands(Dispatcher& commands);

void register_settings_commands(Dispatcher& commands);

void register_editor_commands(Dispatcher& commands);

void register_area_commands(Dispatcher& commands);

void register_update_commands(Dispatcher& commands);
void register_video_commands(Dispatcher& commands);

void register_all_commands(Dispatcher& commands) {
    register_diagnostic_commands(commands);

    register_cloud_commands(commands);

    register_save_commands(commands);

    register_catalog_commands(commands);

    register_settings_commands(commands);

    register_editor_commands(commands);

    register_area_commands(commands);

    register_update_commands(commands);
    register_video_commands(commands);
}

}  // namespace kestrova
