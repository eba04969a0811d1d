#ifndef VORNIX_PLATFORM_CPU_H_
#define VORNIX_PLATFORM_CPU_H_

// How many CPUs this process may use, which sizes the version check's threads.

#include <cstddef>

namespace vornix::platform {

// The number of CPUs this process may run on: its affinity mask, not the machine's count, so a
// start pinned to one CPU uses one. At least 1, also when the mask cannot be read.
size_t AvailableCpuCount();

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_CPU_H_
