#ifndef VORNIX_PLATFORM_POSIX_OPEN_H_
#define VORNIX_PLATFORM_POSIX_OPEN_H_

// The open helpers of the POSIX backend and the directory flush: the one place where O_CLOEXEC is
// added and EINTR retried on an open. Portable code never includes this header.

#include <sys/types.h>

#include <string>

#include "platform/unique_handle.h"

namespace vornix::platform {

// What a descriptor is opened for; each intent's flags are spelled once, in open.cc.
enum class OpenIntent {
  kReadNoFollow,  // read a file; a symbolic link at the path fails, a FIFO never blocks
  kCreateNew,     // create and write a new file, 0644; fails when anything is at the path
  kDirectory,     // a directory, for fsync or listing
};

// Opens path for intent with O_CLOEXEC, retrying EINTR.
UniqueFd OpenWithIntent(const std::string& path, OpenIntent intent);

// The same rule for other services of the layer that need flags of their own: O_CLOEXEC is
// added and EINTR retried.
UniqueFd OpenWithFlags(const std::string& path, int flags, mode_t mode);

// The same for a name relative to the open directory, as openat takes it.
UniqueFd OpenAtWithFlags(int directory, const char* name, int flags, mode_t mode = 0);

// /dev/null opened with exactly flags, EINTR retried, as the bare descriptor: its callers put it
// on a standard descriptor, which children must inherit, so O_CLOEXEC is added only when flags
// ask for it. Async-signal-safe, for a child between fork and exec.
int OpenNullDevice(int flags);

// The directory that holds path's last component: "." when path has no '/', "/" for "/name".
std::string ParentDirectory(const std::string& path);

// fsync of the open descriptor, tried again for as long as a signal interrupts it (EINTR), as
// a file system on the network or in user space lets it be; -1 with errno on failure.
int FsyncRetryingSignals(int fd);

// fsync of the directory at path, so that entries created, renamed or removed in it last. Every
// flush of a directory after a rename, link or mkdir goes through this.
bool SyncDirectory(const std::string& path);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_OPEN_H_
