// The release of the update-install test: started in the running program's place, it takes
// the single-instance lock again and writes its arguments, one a line, then "claimed" or
// "not claimed" and its process id into the file KESTROVA_TEST_RECORD names.

#include <unistd.h>

#include <fstream>

#include "platform/folders.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
    using namespace kestrova;
    auto env = process_environment();
    const auto folders = resolve_app_folders(env);
    if (!folders) {
        return 2;
    }
    SingleInstanceOptions instance;
    instance.folder = single_instance_folder(env, folders->cache);
    instance.on_second_instance = [] {};
    instance.post_to_main = [](std::function<void()> task) { task(); };
    const auto guard = claim_single_instance(std::move(instance));
    std::ofstream record(env["KESTROVA_TEST_RECORD"]);
    for (int i = 1; i < argc; ++i) {
        record << argv[i] << "\n";
    }
    record << (guard && *guard ? "claimed" : "not claimed") << "\n" << ::getpid() << "\n";
    return 0;
}
