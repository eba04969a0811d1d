#ifndef VORNIX_FS_SHA256_H_
#define VORNIX_FS_SHA256_H_

// SHA-256 of a buffer and of a file of a known size, the digest every manifest entry is checked
// with. A file's hash refuses a file that changed while it was hashed and can keep the handle whose
// bytes were hashed, so that what starts is what was checked.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/crypto.h"
#include "platform/unique_handle.h"

namespace vornix {

inline constexpr size_t kSha256DigestBytes = 32;
// The read size, and the size of the one buffer, used when hashing a file.
inline constexpr size_t kHashChunkBytes = 65536;

using platform::Sha256Digest;
static_assert(sizeof(Sha256Digest) == kSha256DigestBytes);

// SHA-256 of length bytes at data. The digest is undefined when this returns false.
bool Sha256Buffer(const uint8_t* data, size_t length, Sha256Digest& digest);

// SHA-256 of the regular file at path, which must be exactly expected_size bytes long, as 64
// lowercase hex characters. A symbolic link is refused. Linux has no read-only share mode, so the
// hash fails when the file's size or modification or change time moved while it was hashed.
// hex is left untouched on failure. With kept, the file stays open after a hash that succeeded:
// *kept then holds the descriptor whose bytes were hashed (on Windows its handle, which shares
// reading only, so the file can be neither written, replaced nor renamed while it is held).
bool Sha256FileHex(const std::string& path, uint64_t expected_size, std::string& hex,
                   platform::UniqueFileHandle* kept = nullptr);

// Told of a file once it is open and of the listed size, before its first read.
using FileOpened = std::function<void(const platform::UniqueFileHandle& fd, uint64_t size)>;

// Sha256FileHex for one of several hashes run at once: buffer is the caller's read buffer of
// buffer_bytes (the read size), reused from file to file, and stop, once another thread sets it,
// ends the hash with false before its next chunk is read. A stopped hash gives no reason of its
// own. A large file is read with a hint to read further ahead, so that its reads keep pace beside
// the others. opened, when set, is called on this thread after the open.
bool Sha256FileHex(const std::string& path, uint64_t expected_size, uint8_t* buffer,
                   size_t buffer_bytes, const std::atomic<bool>& stop, std::string& hex,
                   platform::UniqueFileHandle* kept = nullptr, const FileOpened& opened = nullptr);

}  // namespace vornix

#endif  // VORNIX_FS_SHA256_H_
