// The chunked loops of ReadWholeFile and WriteNewFile, above the platform's single reads and writes
// so that tests can feed them short reads and failures.

#include "fs/file_io.h"

#include <algorithm>
#include <string>

#include "base/refusal.h"
#include "fs/open_refusal.h"
#include "platform/file.h"
#include "platform/refusal_reason.h"

namespace vornix {

bool ReadWholeFile(const std::string& path, ByteBuffer& buffer, uint64_t limit) {
  platform::UniqueFileHandle fd;
  platform::FileStamp stamp;
  if (!OpenForReadingOrRefuse(path, fd, stamp)) return false;
  if (stamp.size > limit) {
    Refuse([&] { return path + ": larger than " + std::to_string(limit) + " bytes"; });
    return false;
  }
  buffer.resize(static_cast<size_t>(stamp.size));
  size_t offset = 0;
  while (offset < buffer.size()) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size() - offset, kIoChunkBytes));
    size_t bytes_read = 0;
    if (!platform::ReadSome(fd.get(), buffer.data() + offset, count, bytes_read)) {
      platform::RefuseFor(platform::RefusalReason::kUnreadable, path);
      return false;
    }
    if (bytes_read == 0) {
      Refuse([&] { return path + ": changed while it was read"; });
      return false;
    }
    offset += bytes_read;
  }
  return true;
}

bool WriteNewFile(const std::string& path, const ByteBuffer& bytes) {
  platform::UniqueFileHandle fd;
  if (!platform::CreateNewFile(path, fd)) return false;
  bool written = true;
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(bytes.size() - offset, kIoChunkBytes));
    size_t bytes_written = 0;
    // A write that succeeds but moves nothing counts as failed, since offset would otherwise never
    // advance.
    if (!platform::WriteSome(fd.get(), bytes.data() + offset, count, bytes_written) ||
        bytes_written == 0) {
      written = false;
      break;
    }
    offset += bytes_written;
  }
  // The flush runs after a failed write too, as the close that follows would.
  bool flushed = platform::SyncFile(fd.get());
  // Closed before the removal below, because Windows can refuse to delete a file that is still
  // open.
  fd.Reset();
  if (written && flushed) return true;
  platform::RemoveFile(path);
  return false;
}

}  // namespace vornix
