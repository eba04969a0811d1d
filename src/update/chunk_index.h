#ifndef VORNIX_UPDATE_CHUNK_INDEX_H_
#define VORNIX_UPDATE_CHUNK_INDEX_H_

// A channel's layout and index.txt, the unsigned list of the chunks each listed file of a version
// is made of, bounded and checked against the signed manifest.

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_io.h"
#include "manifest/manifest.h"

namespace vornix {

// A channel on a static host:
//   pointer.txt, pointer.sig          the newest version (short-cached)
//   versions/<n>/manifest.txt, .sig   the version's signed manifest, unchanged
//   versions/<n>/index.txt            the chunks each listed file is made of
//   objects/<2 hex>/<64 hex>          one chunk, named by the SHA-256 of its bytes (immutable)
inline constexpr char kChannelVersionsDirectory[] = "versions";
inline constexpr char kChannelObjectsDirectory[] = "objects";
inline constexpr char kIndexFile[] = "index.txt";
// 4 GiB of listed files in chunks of at least 64 KiB, plus a line per file, at under 100 bytes a
// line.
inline constexpr uint64_t kMaxIndexBytes = 16ULL * 1024 * 1024;

// One chunk of a file. Its object holds the chunk's bytes deflated (zlib) when that is smaller,
// else as they are: stored_size below size means deflated, equal means as they are, and no
// object is larger than its chunk, so a server never has reason to send more than the manifest
// lists.
struct ChunkRef {
  std::string sha256;  // of the chunk's own bytes, 64 lowercase hex digits
  uint64_t size = 0;
  uint64_t stored_size = 0;
};

// The chunks of every file of one version, in the manifest's order. The index is not signed:
// every chunk is checked by its digest, every file put together from them by the signed
// manifest, and the sizes it gives are bounded by the manifest's.
struct ChunkIndex {
  uint64_t sequence = 0;
  std::vector<std::vector<ChunkRef>> files;
};

// The one text of an index: "VORNIX-CHUNKS-1", "sequence=<n>", then per file "file=<path>" TAB
// the number of chunks, and per chunk its digest TAB size TAB stored size, every line ended by a
// line feed.
std::string FormatChunkIndex(const Manifest& manifest, const ChunkIndex& index);

// Parses index.txt against the manifest it belongs to: the same sequence, the manifest's files in
// its order, each made of chunks of 1 to kMaxChunkBytes bytes that add up to its listed size,
// no object larger than its chunk. index must be freshly constructed; discard it on false.
bool ParseChunkIndex(const ByteBuffer& text, const Manifest& manifest, ChunkIndex& index);

// "objects/ab/abcd..." below a channel, with the separator of the address or path it is joined to.
std::string ObjectRelativePath(const std::string& sha256, char separator);

}  // namespace vornix

#endif  // VORNIX_UPDATE_CHUNK_INDEX_H_
