#include "system/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace kestrova {
namespace {

std::vector<int> allowed_cpus() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    EXPECT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// The mask is per thread: each case runs on a thread of its own, so the test's own thread
// keeps every CPU.
TEST(UsableCpuCount, FollowsTheAffinityMaskNotTheMachine) {
    const std::vector<int> cpus = allowed_cpus();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(usable_cpu_count(), cpus.size());
    for (const size_t allowed : {size_t{1}, size_t{2}, cpus.size()}) {
        if (allowed > cpus.size()) {
            continue;
        }
        unsigned seen = 0;
        std::thread([&] {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            for (size_t i = 0; i < allowed; ++i) {
                CPU_SET(cpus[cpus.size() - 1 - i], &mask);
            }
            ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
            seen = usable_cpu_count();
        }).join();
        EXPECT_EQ(seen, allowed) << "with " << allowed << " CPUs allowed";
    }
}

}  // namespace
}  // namespace kestrova
