// The Windows form of file_system_room.h: GetDiskFreeSpaceExW, the bytes this user may still use.

#include "platform/file_system_room.h"

#include "platform/fault.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

// NTFS's default cluster: the room a small file takes. The cluster of the volume itself needs its
// root path, which a path below a mount point or a share does not give.
constexpr uint64_t kClusterBytes = 4096;

}  // namespace

bool QueryFileSystemRoom(const std::string& path, FileSystemRoom& room) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return false;
  room.free_bytes = available.QuadPart;
  room.block_bytes = kClusterBytes;
  room.files_counted = false;
  room.free_files = 0;
  if (InjectFault(FaultCall::kFileSystemRoom)) {
    room.free_bytes = 0;
    room.files_counted = true;
  }
  return true;
}

}  // namespace vornix::platform
