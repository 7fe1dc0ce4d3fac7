#include "system/named_thread.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "system/tasks.h"

namespace kestrova {

Result<std::thread, std::string> start_named_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            body();
        });
    } catch (const std::system_error&) {
        return unexpected(std::string(kFailedToSpawnThread));
    }
}

}  // namespace kestrova
