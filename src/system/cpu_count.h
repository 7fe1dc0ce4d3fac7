#pragma once
// How many CPUs this process may run on: the size of its affinity mask (taskset, cgroups
// cpusets, containers), which can be smaller than the machine's core count. Every pool sizes
// itself by it.

namespace kestrova {

// At least 1. Falls back to the machine's core count when the mask cannot be read.
unsigned usable_cpu_count();

}  // namespace kestrova
