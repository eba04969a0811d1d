#ifndef VORNIX_PLATFORM_FILE_SYSTEM_ROOM_H_
#define VORNIX_PLATFORM_FILE_SYSTEM_ROOM_H_

// The free room of a file system, for a support tool that foresees a full disk; the bootstrap
// itself just writes.

#include <cstdint>
#include <string>

namespace vornix::platform {

// The free room of a file system as the effective user may use it.
struct FileSystemRoom {
  uint64_t free_bytes = 0;
  uint64_t block_bytes = 1;    // the unit in which files take room; a file takes at least one
  bool files_counted = false;  // whether the file system can run out of files (inodes)
  uint64_t free_files = 0;     // meaningful when files_counted
};

// The room of the file system that holds path, for a support tool that foresees whether a write
// has room; the bootstrap itself just writes. Linux: statvfs, with the blocks and inodes that
// root's reserve holds back counted only for root. Windows: GetDiskFreeSpaceExW (the bytes
// available to this user, quotas included); NTFS has no fixed count of files. The fault seam's
// kFileSystemRoom reports a full file system. False when the room cannot be read.
bool QueryFileSystemRoom(const std::string& path, FileSystemRoom& room);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_FILE_SYSTEM_ROOM_H_
