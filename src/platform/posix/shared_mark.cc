// The shared mark: a lock file in the object directory that holders lock shared, so that one
// who wants it alone can see whether anyone holds it.
#include "platform/shared_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/object_directory.h"
#include "platform/posix/open.h"
#include "platform/posix/signal_retry.h"

namespace vornix::platform {

bool SharedMark::Hold(const std::string& object_name) {
  Release();
  UniqueFd directory;
  std::string file_name;
  std::string path;
  if (!OpenObject(object_name, directory, file_name, path)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  // Only a lock is taken on it, so read access is enough and the mode is the owner's alone.
  UniqueFd fd = OpenAtWithFlags(directory.get(), file_name.c_str(),
                                O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd.valid()) return false;
  if (RetryAfterSignal([&] { return flock(fd.get(), LOCK_SH); }) != 0) return false;
  handle_ = ObjectHandleOf(std::move(fd));
  return true;
}

void SharedMark::Release() { handle_.Reset(); }

bool SharedMarkHeld(const std::string& object_name) {
  UniqueFd directory;
  std::string file_name;
  std::string path;
  if (!OpenObject(object_name, directory, file_name, path)) return false;
  UniqueFd fd =
      OpenAtWithFlags(directory.get(), file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd.valid()) return false;
  if (RetryAfterSignal([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) return false;
  return errno == EWOULDBLOCK;
}

}  // namespace vornix::platform
