#include "platform/path_text.h"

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

}  // namespace vornix::platform
