// The free space and files of a file system, from statvfs.
#include "platform/file_system_room.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/posix/signal_retry.h"

namespace vornix::platform {

bool QueryFileSystemRoom(const std::string& path, FileSystemRoom& room) {
  struct statvfs info {};
  if (RetryAfterSignal([&] { return statvfs(path.c_str(), &info); }) != 0) return false;
  const bool privileged = geteuid() == 0;
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  room.block_bytes = unit != 0 ? unit : 1;
  room.free_bytes = static_cast<uint64_t>(privileged ? info.f_bfree : info.f_bavail) * unit;
  // A file system that reports no inodes at all (btrfs and others) makes them as it needs them.
  room.files_counted = info.f_files != 0;
  room.free_files = privileged ? info.f_ffree : info.f_favail;
  if (InjectFault(FaultCall::kFileSystemRoom)) {
    room.free_bytes = 0;
    room.free_files = 0;
    room.files_counted = true;
  }
  return true;
}

}  // namespace vornix::platform
