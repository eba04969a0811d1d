// The Linux form of owner_alone.h: the umask and mode 0600.

#include "support/owner_alone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vornix::testing {

// Clears the umask for an object's lifetime, so that new files get exactly the mode their creator
// asks for, and checks a file for mode 0600. The umask belongs to the whole process, other threads
// included.
OpenCreationDefaults::OpenCreationDefaults() : previous_(umask(0)) {}

OpenCreationDefaults::~OpenCreationDefaults() { umask(static_cast<mode_t>(previous_)); }

bool ExpectOwnerAlone(const std::string& path, std::string&) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << path << ": " << std::strerror(errno);
    return true;
  }
  EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  return true;
}

}  // namespace vornix::testing
