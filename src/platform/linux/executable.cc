#include "platform/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/refusal.h"

namespace vornix::platform {

bool CanExecute(const std::string& path) {
  // stat, not lstat: posix_spawn follows a symbolic link to the program, so this does too.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    Refuse([&] { return path + (missing ? ": missing" : ": cannot be examined"); });
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    Refuse([&] { return path + ": not a regular file"; });
    return false;
  }
  // The effective ids decide whether execve succeeds, as they would for the bootstrap.
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    Refuse([&] { return path + ": not executable by this user"; });
    return false;
  }
  return true;
}

}  // namespace vornix::platform
