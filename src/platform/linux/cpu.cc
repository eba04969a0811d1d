// How many processors this process may run on, from its affinity mask: sched_getaffinity is
// Linux's own, so the count is a file of the Linux backend.
#include "platform/cpu.h"

#include <sched.h>

namespace vornix::platform {
namespace {

// Enough for any machine this runs on; a larger kernel mask makes sched_getaffinity fail with
// EINVAL, and then the set is doubled.
constexpr int kFirstCpuSetSize = 1024;
constexpr int kLargestCpuSetSize = 1 << 16;

}  // namespace

size_t AvailableCpuCount() {
  for (int cpus = kFirstCpuSetSize; cpus <= kLargestCpuSetSize; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    int result = sched_getaffinity(0, bytes, set);
    int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? static_cast<size_t>(count) : 1;
  }
  return 1;
}

}  // namespace vornix::platform
