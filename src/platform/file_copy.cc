// The parts of the file service that both platforms share.
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/path_text.h"

namespace vornix::platform {
namespace {

constexpr size_t kCopyChunkBytes = 65536;

}  // namespace

bool WriteAll(NativeHandle fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    size_t written = 0;
    // A write that succeeds with 0 bytes would otherwise repeat forever; a count of 0 returns true
    // without writing.
    if (!WriteSome(fd, data, count, written) || written == 0) return false;
    data += written;
    count -= written;
  }
  return true;
}

bool CopyBytesAndSync(NativeHandle source, NativeHandle target) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunkBytes]);
  for (;;) {
    size_t bytes_read = 0;
    if (!ReadSome(source, buffer.get(), kCopyChunkBytes, bytes_read)) return false;
    // An empty source skips the write but still reaches the flush below.
    if (bytes_read == 0) break;
    if (!WriteAll(target, buffer.get(), bytes_read)) return false;
  }
  return SyncFile(target);
}

void RemoveCopyLeftovers(const std::string& directory,
                         std::initializer_list<std::string_view> names) {
  // The listing is complete before the first removal, so the directory does not change while it is
  // being read.
  std::vector<DirectoryEntry> entries;
  if (!ListDirectory(directory, entries)) return;
  for (const DirectoryEntry& entry : entries) {
    if (entry.is_directory) continue;
    for (std::string_view name : names) {
      // For the name "state" the prefix is "state.tmp-": "state.tmp-x1" goes, while "state"
      // itself, being shorter than the prefix, compares unequal and stays.
      const std::string prefix = std::string(name) + kCopyTemporaryInfix;
      if (entry.name.compare(0, prefix.size(), prefix) == 0) {
        // Best effort: a file that cannot be removed does not stop the rest.
        RemoveFile(directory + PathSeparator() + entry.name);
        break;
      }
    }
  }
}

}  // namespace vornix::platform
