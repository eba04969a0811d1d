// Feeds arbitrary bytes to ParseChunkIndex against a fixed manifest. An accepted index must come
// back byte for byte from FormatChunkIndex, give every file exactly its listed size in chunks of
// 1 to kMaxChunkBytes bytes, none stored larger than it is, and the verdict must not depend on
// whether refusal reasons are wanted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "same_verdict.h"
#include "update/chunk_index.h"
#include "update/chunker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  static const Manifest manifest = [] {
    Manifest m;
    m.sequence = 7;
    m.version = "1.0.0.7";
    const std::string digest(64, '0');
    m.entries = {{"launcher.exe", digest, 3},
                 {"resources/app.asar", digest, 2 * 1048576 + 5},
                 {"updater.exe", digest, 0},
                 {"vornix.tarnwick.exe", digest, 10}};
    return m;
  }();
  const ByteBuffer text(data, data + size);

  ChunkIndex index;
  const bool accepted = fuzz::SameVerdictWithReasons([&] {
    index = ChunkIndex{};
    return ParseChunkIndex(text, manifest, index);
  });
  if (!accepted) return 0;

  if (index.files.size() != manifest.entries.size()) abort();
  for (size_t i = 0; i < index.files.size(); ++i) {
    uint64_t total = 0;
    for (const ChunkRef& chunk : index.files[i]) {
      if (chunk.size == 0 || chunk.size > kMaxChunkBytes) abort();
      if (chunk.stored_size == 0 || chunk.stored_size > chunk.size) abort();
      total += chunk.size;
    }
    if (total != manifest.entries[i].size) abort();
  }
  if (FormatChunkIndex(manifest, index) != std::string(text.begin(), text.end())) abort();
  return 0;
}
