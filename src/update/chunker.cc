// The rolling hash and its fixed table, and ChunkFile's bounded reads.

#include "update/chunker.h"

#include <array>
#include <cstring>
#include <vector>

#include "base/refusal.h"
#include "platform/file.h"

namespace vornix {
namespace {

// The hash's byte values, fixed for ever: a channel's chunks are cut with them, and an updater
// cuts its installed files with them to find the chunks it already has.
constexpr std::array<uint64_t, 256> MakeGearTable() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x766f726e69784348ULL;
  for (uint64_t& value : table) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> kGear = MakeGearTable();

// The hash shifts left once per byte, so it depends on the last 64 bytes only.
constexpr size_t kWindowBytes = 64;

}  // namespace

size_t ChunkLength(const uint8_t* data, size_t size, bool at_end) {
  if (size < kMinChunkBytes || (size == kMinChunkBytes && at_end)) return at_end ? size : 0;
  const size_t limit = size < kMaxChunkBytes ? size : kMaxChunkBytes;
  uint64_t hash = 0;
  for (size_t i = kMinChunkBytes - kWindowBytes; i < limit; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if (i + 1 >= kMinChunkBytes && (hash >> (64 - kChunkCutBits)) == 0) return i + 1;
  }
  if (limit == kMaxChunkBytes) return kMaxChunkBytes;
  return at_end ? size : 0;
}

bool ChunkFile(const std::string& path, uint64_t size, const ChunkVisitor& visit) {
  platform::UniqueFileHandle fd;
  if (platform::OpenForReading(path, fd) != platform::OpenResult::kOpened) {
    Refuse([&] { return path + " cannot be opened"; });
    return false;
  }
  std::vector<uint8_t> buffer(2 * kMaxChunkBytes);
  size_t held = 0;
  uint64_t offset = 0;
  uint64_t read_total = 0;
  bool at_end = false;
  while (true) {
    while (!at_end && held < kMaxChunkBytes) {
      size_t n = 0;
      if (!platform::ReadSome(fd.get(), buffer.data() + held, buffer.size() - held, n)) {
        Refuse([&] { return path + " cannot be read"; });
        return false;
      }
      if (n == 0) at_end = true;
      held += n;
      read_total += n;
      if (read_total > size) {
        Refuse([&] { return path + " is longer than listed"; });
        return false;
      }
    }
    if (held == 0) break;
    const size_t length = ChunkLength(buffer.data(), held, at_end);
    if (!visit(buffer.data(), length, offset)) return false;
    offset += length;
    std::memmove(buffer.data(), buffer.data() + length, held - length);
    held -= length;
  }
  if (read_total != size) {
    Refuse([&] { return path + " is shorter than listed"; });
    return false;
  }
  return true;
}

}  // namespace vornix
