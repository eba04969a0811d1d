// The Windows form of cpu.h: the process's affinity mask in its processor group.

#include "platform/cpu.h"

#include <windows.h>

#include <bitset>

namespace vornix::platform {

// The process mask covers the processor group the process runs in, which is all a process that
// never asks for more groups can use.
size_t AvailableCpuCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  size_t count = std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count();
  return count > 0 ? count : 1;
}

}  // namespace vornix::platform
