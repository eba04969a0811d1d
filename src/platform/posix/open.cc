// The open helpers every POSIX source of the layer opens through: O_CLOEXEC added, EINTR
// retried, each intent's flags spelled once, and the flush of a directory.
#include "platform/posix/open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/signal_retry.h"

namespace vornix::platform {
namespace {

int FlagsFor(OpenIntent intent) {
  switch (intent) {
    case OpenIntent::kReadNoFollow:
      return O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    case OpenIntent::kCreateNew:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenIntent::kDirectory:
      return O_RDONLY | O_DIRECTORY;
  }
  return O_RDONLY;
}

}  // namespace

UniqueFd OpenWithFlags(const std::string& path, int flags, mode_t mode) {
  return UniqueFd(RetryAfterSignal([&] { return open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

UniqueFd OpenAtWithFlags(int directory, const char* name, int flags, mode_t mode) {
  return UniqueFd(
      RetryAfterSignal([&] { return openat(directory, name, flags | O_CLOEXEC, mode); }));
}

int OpenNullDevice(int flags) {
  return RetryAfterSignal([&] { return open("/dev/null", flags); });
}

UniqueFd OpenWithIntent(const std::string& path, OpenIntent intent) {
  return OpenWithFlags(path, FlagsFor(intent), intent == OpenIntent::kCreateNew ? 0644 : 0);
}

std::string ParentDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncDirectory(const std::string& path) {
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd directory = OpenWithIntent(path, OpenIntent::kDirectory);
  if (!directory.valid()) return false;
  if (InjectFault(FaultCall::kFsync)) return false;
  return FsyncRetryingSignals(directory.get()) == 0;
}

int FsyncRetryingSignals(int fd) {
  return RetryAfterSignal([&] {
    if (InjectFault(FaultCall::kInterruptedFsync)) {
      errno = EINTR;
      return -1;
    }
    return fsync(fd);
  });
}

}  // namespace vornix::platform
