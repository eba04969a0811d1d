// Linux's forms of what the POSIX backend needs beyond POSIX (renameat2, O_TMPFILE, O_PATH, the
// /proc/self/fd links and the signals of its own): kept apart so that the rest of the backend
// builds on any Unix, which gives these few in a file of its own.
#include "platform/posix/system_extensions.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/open.h"

namespace vornix::platform {

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

UniqueFd OpenUnnamedFile(const std::string& directory, mode_t mode) {
  return OpenWithFlags(directory, O_WRONLY | O_TMPFILE, mode);
}

bool LinkUnnamedFile(int fd, const std::string& to) {
  // The descriptor's magic link leads to the file itself; linkat never replaces.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

UniqueFd OpenForStatusOnly(int directory, const char* name, int flags) {
  return OpenAtWithFlags(directory, name, O_PATH | flags);
}

bool ChangeModeThroughDescriptor(int fd, mode_t mode) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return chmod(link.c_str(), mode) == 0;
}

std::span<const int> SystemTerminationSignals() {
  static constexpr int kSignals[] = {SIGSTKFLT, SIGIO, SIGPWR};
  return kSignals;
}

}  // namespace vornix::platform
