#ifndef VORNIX_UPDATE_CHUNKER_H_
#define VORNIX_UPDATE_CHUNKER_H_

// Where files are cut into chunks: by their content, so that the publisher and every updater cut
// the same file into the same chunks and only what changed is sent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vornix {

// Files are cut into chunks at points their content chooses (a rolling hash over the last 64
// bytes), so an insertion or a removal changes only the chunks around it, and a chunk is stored
// and sent once across every file and version of a channel. The bounds keep every chunk small
// enough to hold in memory while it is received and checked.
inline constexpr size_t kMinChunkBytes = size_t{64} * 1024;
inline constexpr size_t kMaxChunkBytes = size_t{1024} * 1024;
// A cut is made where the hash's top kChunkCutBits bits are 0: one point in 2^18 (256 KiB), so
// chunks are about 320 KiB long on average with the minimum.
inline constexpr int kChunkCutBits = 18;

// The length of the chunk that begins at data, size bytes of which are at hand: the first cut
// point, or kMaxChunkBytes. 0 when more bytes are needed to decide (size below kMaxChunkBytes and
// no cut yet, before the end); at_end says the file ends after size bytes.
size_t ChunkLength(const uint8_t* data, size_t size, bool at_end);

// Called with each chunk of a file in order, and its offset; returning false stops the reading.
using ChunkVisitor = std::function<bool(const uint8_t* data, size_t size, uint64_t offset)>;

// Reads the regular file at path, which must be exactly size bytes long, and cuts it into chunks.
// False when it cannot be read, has another size, or visit returned false. Holds at most
// 2 * kMaxChunkBytes of it at a time.
bool ChunkFile(const std::string& path, uint64_t size, const ChunkVisitor& visit);

}  // namespace vornix

#endif  // VORNIX_UPDATE_CHUNKER_H_
