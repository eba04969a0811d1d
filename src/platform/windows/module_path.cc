// The Windows form of module_path.h: GetModuleFileNameW, counted in UTF-16 units.

#include "platform/module_path.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide.h"

namespace vornix::platform {

long ReadModulePath(std::string& path) {
  std::vector<wchar_t> units(kModulePathChars);
  const DWORD count = GetModuleFileNameW(nullptr, units.data(), static_cast<DWORD>(units.size()));
  path.clear();
  if (count == 0) return -1;
  // A full buffer means the path was cut short (the call then returns the buffer's size). The
  // limit is on units: a path of 32767 units is whole however many bytes its WTF-8 form takes.
  if (count >= units.size()) return static_cast<long>(kModulePathChars);
  path = NarrowToWtf8(units.data(), count);
  return static_cast<long>(count);
}

}  // namespace vornix::platform
