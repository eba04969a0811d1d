// The Windows form of path_text.h: backslashes, WTF-8 units, GetFullPathNameW and ".exe".

#include "platform/path_text.h"

#include <vector>

#include "platform/windows/wide.h"

namespace vornix::platform {

char PathSeparator() { return '\\'; }

bool IsPathSeparator(char byte) { return byte == '\\' || byte == '/'; }

std::string EntryPathOnDisk(const std::string& entry_path) {
  std::string on_disk = entry_path;
  for (char& byte : on_disk) {
    if (byte == '/') byte = '\\';
  }
  return on_disk;
}

std::u16string PathUnits(const std::string& path) {
  std::u16string units;
  DecodeWtf8(path, units);
  return units;
}

const char* ExecutableSuffix() { return ".exe"; }

bool FullPath(const std::string& path, std::string& full) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  // The first call gives the size the text needs with its null, the second fills it; a path
  // that grew in between (the current directory changed) is refused rather than retried.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::vector<wchar_t> units(needed);
  const DWORD count = GetFullPathNameW(wide.c_str(), needed, units.data(), nullptr);
  if (count == 0 || count >= needed) return false;
  full = NarrowToWtf8(units.data(), count);
  return true;
}

}  // namespace vornix::platform
