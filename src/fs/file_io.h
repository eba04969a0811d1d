#ifndef VORNIX_FS_FILE_IO_H_
#define VORNIX_FS_FILE_IO_H_

// Whole-file reads with a limit and create-new writes that are flushed: the two ways a small file
// of the install (state, manifest, signature, statement) is read or written whole.

#include <cstdint>
#include <string>
#include <vector>

namespace vornix {

using ByteBuffer = std::vector<uint8_t>;

// The largest byte count passed to one read or write.
inline constexpr uint64_t kIoChunkBytes = 1048576;

// Reads the whole regular file at path when its size is at most limit. A symbolic link at the
// path is refused, never followed, and so is anything but a regular file (a FIFO never blocks).
// The caller passes an empty buffer; it holds the file's bytes only on success.
bool ReadWholeFile(const std::string& path, ByteBuffer& buffer, uint64_t limit);

// Creates a new file at path (failing when anything, a dangling link included, is there), writes
// all bytes and flushes them to disk. On any failure after the create the file is removed.
bool WriteNewFile(const std::string& path, const ByteBuffer& bytes);

}  // namespace vornix

#endif  // VORNIX_FS_FILE_IO_H_
