/*
 * Sets up the folders of a temp home and builds the command line that points a program at them,
 * passing each setting as an `env` assignment.
 */
#include "program_home.h"

namespace kestrova::test {

namespace fs = std::filesystem;

ProgramHome::ProgramHome() {
    fs::create_directories(home / "run");
    // The XDG rules want the runtime folder open to its owner alone.
    fs::permissions(home / "run", fs::perms::owner_all);
}

void ProgramHome::write_settings(const std::string& json) const {
    write_file(data_folder() / "settings.json", json);
}

std::vector<std::string> ProgramHome::command(const std::string& display_name,
                                              const std::vector<std::string>& extra_env) const {
    std::vector<std::string> line = {"/usr/bin/env",
                                     "DISPLAY=" + display_name,
                                     "HOME=" + home.path().string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_CACHE_HOME=" + (home / "cache").string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_RUNTIME_DIR=" + (home / "run").string()};
    // `env` applies assignments in order, so an entry of `extra_env` overrides one above. The
    // binary goes last because `env` runs the first argument without `=`.
    line.insert(line.end(), extra_env.begin(), extra_env.end());
    line.push_back(KESTROVA_BINARY);
    return line;
}

std::string ProgramHome::log_text() const {
    return read_file(log_file());
}

}  // namespace kestrova::test
