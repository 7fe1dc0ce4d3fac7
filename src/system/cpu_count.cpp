#include "system/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

namespace kestrova {

unsigned usable_cpu_count() {
    // The mask may be larger than cpu_set_t on machines with many CPUs: grow it until the
    // kernel accepts it.
    for (size_t cpus = CPU_SETSIZE; cpus <= size_t{1} << 16; cpus *= 2) {
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        const auto free_mask = [](cpu_set_t* set) { CPU_FREE(set); };
        std::unique_ptr<cpu_set_t, decltype(free_mask)> mask(CPU_ALLOC(cpus), free_mask);
        if (!mask) {
            break;
        }
        CPU_ZERO_S(bytes, mask.get());
        if (sched_getaffinity(0, bytes, mask.get()) == 0) {
            return std::max(1, CPU_COUNT_S(bytes, mask.get()));
        }
        if (errno != EINVAL) {
            break;
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kestrova
