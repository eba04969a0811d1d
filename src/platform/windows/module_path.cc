#include "platform/module_path.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/windows/wide.h"

namespace vornix::platform {

long ReadModulePath(char* buffer, size_t size) {
  std::vector<wchar_t> units(size);
  const DWORD count = GetModuleFileNameW(nullptr, units.data(), static_cast<DWORD>(units.size()));
  if (count == 0) return -1;
  // A full buffer means the path was cut short (the call then returns the buffer's size).
  if (count >= units.size()) return static_cast<long>(size);
  const std::string path = NarrowToWtf8(units.data(), count);
  if (path.size() >= size) return static_cast<long>(size);
  std::memcpy(buffer, path.data(), path.size());
  return static_cast<long>(path.size());
}

}  // namespace vornix::platform
