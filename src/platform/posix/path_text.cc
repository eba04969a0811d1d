// Paths on a POSIX system: '/' alone separates, an entry's path is its path on disk, and a path's
// UTF-16 units are decoded from its bytes.
#include "platform/path_text.h"

#include <stdlib.h>

#include <memory>

#include "platform/utf8.h"

namespace vornix::platform {

std::u16string PathUnits(const std::string& text) {
  std::u16string units;
  DecodeUtf8(text, EncodedSurrogates::kMalformed, units);
  return units;
}

char PathSeparator() { return '/'; }

bool IsPathSeparator(char byte) { return byte == '/'; }

std::string EntryPathOnDisk(const std::string& entry_path) { return entry_path; }

const char* ExecutableSuffix() { return ""; }

bool FullPath(const std::string& path, std::string& full) {
  const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (resolved == nullptr) return false;
  full = resolved.get();
  return true;
}

}  // namespace vornix::platform
