// The one hashing loop behind both forms of Sha256FileHex: the open, the size check, the chunked
// reads, and the check that the file's stamp did not move.

#include "fs/sha256.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/refusal.h"
#include "fs/hex.h"
#include "fs/open_refusal.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "platform/read_ahead.h"
#include "platform/refusal_reason.h"

namespace vornix {

bool Sha256Buffer(const uint8_t* data, size_t length, Sha256Digest& digest) {
  // The hash call this stands for takes a 32-bit length.
  if (length > UINT32_MAX) return false;
  return platform::Sha256OneShot(data, length, digest);
}

namespace {

// Files from this size on are read with a hint to read further ahead when several are hashed at
// once. Measured from a cold cache: a 512 MiB file hashed beside 1000 small ones took 0.86 s
// without it and 0.49 s with it (0.50 s alone); for files of 512 KiB it made no difference.
constexpr uint64_t kSequentialHintBytes = uint64_t{8} << 20;

// The one hashing loop of both forms; should_stop() is asked before each read.
template <typename ShouldStop>
bool HashFileHex(const std::string& path, uint64_t expected_size, uint8_t* buffer,
                 size_t buffer_bytes, bool hint_sequential, ShouldStop&& should_stop,
                 std::string& hex, platform::UniqueFileHandle* kept, const FileOpened* opened) {
  platform::UniqueFileHandle fd;
  platform::FileStamp before;
  if (!OpenForReadingOrRefuse(path, fd, before)) return false;
  if (before.size != expected_size) {
    Refuse([&] {
      return path + ": size is " + std::to_string(before.size) + ", expected " +
             std::to_string(expected_size);
    });
    return false;
  }

  if (hint_sequential && expected_size >= kSequentialHintBytes) {
    platform::AdviseSequentialRead(fd);
  }
  if (opened != nullptr && *opened) (*opened)(fd, expected_size);

  platform::Sha256Stream stream;
  if (!stream.Begin()) {
    Refuse([&] { return path + ": SHA-256 cannot be computed"; });
    return false;
  }
  // The listed size and no more is read: a file that grew after its open shows in its stamp
  // below, so no read is spent on finding the end.
  uint64_t total = 0;
  while (total < expected_size) {
    if (should_stop()) return false;
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(buffer_bytes, expected_size - total));
    size_t bytes_read = 0;
    if (!platform::ReadSome(fd.get(), buffer, count, bytes_read)) {
      platform::RefuseFor(platform::RefusalReason::kUnreadable, path);
      return false;
    }
    if (bytes_read == 0) break;
    total += bytes_read;
    if (!stream.Update(buffer, bytes_read)) {
      Refuse([&] { return path + ": SHA-256 cannot be computed"; });
      return false;
    }
  }

  // Linux cannot keep writers out while the file is hashed, so the hash counts only when the
  // file looks exactly as it did when its size was tested.
  platform::FileStamp after;
  if (total != expected_size || !platform::StatFile(fd.get(), after) || after != before) {
    Refuse([&] { return path + ": changed while it was read"; });
    return false;
  }
  Sha256Digest digest;
  if (!stream.Finish(digest)) {
    Refuse([&] { return path + ": SHA-256 cannot be computed"; });
    return false;
  }
  hex.clear();
  AppendLowercaseHex(digest.data(), digest.size(), hex);
  if (kept != nullptr) *kept = std::move(fd);
  return true;
}

}  // namespace

bool Sha256FileHex(const std::string& path, uint64_t expected_size, std::string& hex,
                   platform::UniqueFileHandle* kept) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kHashChunkBytes]);
  return HashFileHex(
      path, expected_size, buffer.get(), kHashChunkBytes, false, [] { return false; }, hex, kept,
      nullptr);
}

bool Sha256FileHex(const std::string& path, uint64_t expected_size, uint8_t* buffer,
                   size_t buffer_bytes, const std::atomic<bool>& stop, std::string& hex,
                   platform::UniqueFileHandle* kept, const FileOpened& opened) {
  return HashFileHex(
      path, expected_size, buffer, buffer_bytes, true,
      [&stop] { return stop.load(std::memory_order_relaxed); }, hex, kept, &opened);
}

}  // namespace vornix
