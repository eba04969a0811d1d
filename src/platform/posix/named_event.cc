// The launch event as a FIFO in the object directory: made and held open by the bootstrap,
// signalled by the launcher's one-byte write.
#include "platform/named_objects.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/posix/object_directory.h"
#include "platform/posix/open.h"
#include "platform/posix/signal_retry.h"
#include "platform/posix/termination.h"

namespace vornix::platform {
namespace {

bool SigpipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Writes the signal byte with SIGPIPE blocked, so that a reader that has just gone (EPIPE: the
// bootstrap ended) fails the call instead of killing the caller, a launcher that did nothing
// wrong. A SIGPIPE that this write raised is taken away before the caller's mask is back. 0 when
// the event is signalled, else the write's errno.
int WriteOneByteWithoutSigpipe(int fd) {
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  sigset_t previous_mask;
  if (pthread_sigmask(SIG_BLOCK, &sigpipe, &previous_mask) != 0) return EINVAL;
  const bool pending_before = SigpipePending();
  const ssize_t written = RetryAfterSignal([&] { return write(fd, "1", 1); });
  const int error = errno;
  if (written < 0 && error == EPIPE && !pending_before) {
    const struct timespec zero = {0, 0};
    RetryAfterSignal([&] { return sigtimedwait(&sigpipe, nullptr, &zero); });
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  // A full FIFO holds bytes already, so the event is signalled.
  if (written == 1 || (written < 0 && error == EAGAIN)) return 0;
  return written < 0 ? error : EIO;
}

}  // namespace

bool NamedEvent::Create(const std::string& object_name) {
  if (valid()) return false;
  UniqueFd directory;
  std::string file_name;
  std::string path;
  if (!OpenObject(object_name, directory, file_name, path)) return false;
  if (InjectFault(FaultCall::kCreateEvent)) return false;
  int removal_slot = -1;
  {
    // Made and armed as one step, so that a termination signal never finds the FIFO unarmed.
    TerminationSignalsHeld held;
    if (mkfifoat(directory.get(), file_name.c_str(), 0600) != 0) {
      const int error = errno;
      Refuse([&] {
        return "cannot create the event FIFO " + path +
               (error == ENOSPC ? ": no room (free inodes or space) on its file system"
                : error == EACCES || error == EPERM ? ": no right to create files there"
                : error == EDQUOT                   ? ": the user's disk quota is used up"
                                                    : "");
      });
      return false;
    }
    removal_slot = ArmRemovalOnTermination(directory.get(), file_name.c_str());
  }
  // The umask may have taken the creator's own read or write bit. Nobody else can enter the
  // private directory, so the node at that name is the one just made.
  UniqueFd fd;
  struct stat info;
  if (fstatat(directory.get(), file_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISFIFO(info.st_mode) &&
      ((info.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR) ||
       fchmodat(directory.get(), file_name.c_str(), 0600, 0) == 0) &&
      !InjectFault(FaultCall::kOpen)) {
    fd = OpenAtWithFlags(directory.get(), file_name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
  }
  if (!fd.valid()) {
    unlinkat(directory.get(), file_name.c_str(), 0);
    DisarmRemovalOnTermination(removal_slot);
    return false;
  }
  handle_ = ObjectHandleOf(std::move(fd));
  directory_ = std::move(directory);
  file_name_ = std::move(file_name);
  removal_slot_ = removal_slot;
  return true;
}

bool SignalNamedEvent(const std::string& object_name) {
  return SignalNamedEventReporting(object_name) == SignalResult::kSignalled;
}

SignalResult SignalNamedEventReporting(const std::string& object_name) {
  UniqueFd directory;
  std::string rest;
  std::string path;
  if (!OpenObject(object_name, directory, rest, path)) return SignalResult::kFailed;
  if (InjectFault(FaultCall::kOpen)) return SignalResult::kFailed;
  // O_NONBLOCK: a FIFO whose creator has gone fails with ENXIO instead of waiting for a reader.
  UniqueFd fd = OpenAtWithFlags(directory.get(), rest.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!fd.valid()) {
    const int error = errno;
    Refuse([&] {
      const char* why = error == ENOENT  ? "does not exist"
                        : error == ENXIO ? "has no reader: nobody is waiting for it"
                        : error == ELOOP ? "is a symbolic link"
                                         : "cannot be opened for writing";
      return "the event " + path + " " + why;
    });
    return error == ENOENT || error == ENXIO ? SignalResult::kNoSuchEvent : SignalResult::kFailed;
  }
  struct stat info;
  if (InjectFault(FaultCall::kStat)) return SignalResult::kFailed;
  if (fstat(fd.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
    Refuse([&] { return "the event " + path + " is not a FIFO"; });
    return SignalResult::kFailed;
  }
  if (InjectFault(FaultCall::kWrite)) return SignalResult::kFailed;
  const int error = WriteOneByteWithoutSigpipe(fd.get());
  if (error != 0) {
    Refuse([&] { return "the event " + path + " lost its reader: the bootstrap has gone"; });
    return error == EPIPE ? SignalResult::kNoSuchEvent : SignalResult::kFailed;
  }
  return SignalResult::kSignalled;
}

void NamedEvent::Close() {
  // Without a descriptor this owner never made a FIFO, and whatever is at the name is someone
  // else's.
  if (!handle_.valid()) return;
  handle_.Reset();
  if (!InjectFault(FaultCall::kUnlink)) unlinkat(directory_.get(), file_name_.c_str(), 0);
  // Disarmed before the directory's descriptor goes, whose number the slot names.
  DisarmRemovalOnTermination(removal_slot_);
  removal_slot_ = -1;
  directory_.Reset();
  file_name_.clear();
}

}  // namespace vornix::platform
