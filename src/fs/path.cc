#include "fs/path.h"

#include "fs/install_files.h"

#include "platform/path_text.h"

namespace vornix {

std::string JoinPath(const std::string& a, const std::string& b) {
  return a + platform::PathSeparator() + b;
}

std::string DecimalU64(uint64_t value) { return std::to_string(value); }

std::string VersionDirectory(const std::string& root, uint64_t sequence) {
  return JoinPath(JoinPath(root, kVersionsDirectoryName), DecimalU64(sequence));
}

}  // namespace vornix
