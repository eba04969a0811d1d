// The Linux forms of special_files.h: FIFOs, read-only directories and file identities.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/special_files.h"

namespace vornix::testing {

// Makes FIFOs, tells whether directory modes bind this process (root passes them), and turns a
// file's metadata into a comparable string.
bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

bool ReadOnlyDirectoriesRefuseWrites() { return geteuid() != 0; }

std::string FileIdentity(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    ADD_FAILURE() << "stat " << path << ": " << std::strerror(errno);
    return {};
  }
  // Replacing a file changes the inode, and rewriting it in place changes the time. The
  // nanoseconds are not padded, so 5 ns prints as ".5"; compare the string, don't parse it.
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

}  // namespace vornix::testing
