// Windows mounts no small file systems: the fault seam stands in for them.

#include "support/small_file_system.h"

#include <gtest/gtest.h>

namespace vornix::testing {

bool MountSmallFileSystem(const std::string&, uint64_t, uint64_t, std::string& why) {
  why = "Windows mounts no small private file systems; the fault seam stands in for them";
  return false;
}

void UnmountSmallFileSystem(const std::string&) {}

void FillBytes(const std::string&, uint64_t) { ADD_FAILURE() << "no small file system on Windows"; }
void FillInodes(const std::string&) { ADD_FAILURE() << "no small file system on Windows"; }
uint64_t TreeBytes(const std::string&) { return 0; }

}  // namespace vornix::testing
