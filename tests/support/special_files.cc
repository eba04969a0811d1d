// MakeSymbolicLink, which checks that a link was really made, and the note of a skipped case.

#include "support/special_files.h"

#include <cstdio>
#include <filesystem>

namespace vornix::testing {

bool MakeSymbolicLink(const std::string& target, const std::string& path) {
  std::error_code error;
  std::filesystem::create_symlink(target, path, error);
  // is_symlink looks at the link itself, so a link with a missing target counts.
  return !error && std::filesystem::is_symlink(path, error);
}

void NoteSkippedCase(const std::string& what, const std::string& why) {
  std::printf("[ SKIPPED  ] case %s: %s\n", what.c_str(), why.c_str());
}

}  // namespace vornix::testing
