#ifndef VORNIX_UPDATE_CHUNK_OBJECT_H_
#define VORNIX_UPDATE_CHUNK_OBJECT_H_

// A chunk's stored form, deflated when that is smaller, and its receiver, which unpacks and checks
// a chunk as it arrives so that nothing unchecked is ever kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fs/file_io.h"
#include "update/chunk_index.h"

namespace vornix {

// The stored form of a chunk: its bytes deflated (zlib format) when that is smaller, else the
// bytes as they are. stored is valid only on true.
bool EncodeChunk(const uint8_t* data, size_t size, ByteBuffer& stored);

// The SHA-256 of size bytes at data as 64 lowercase hex digits; empty when hashing failed.
std::string Sha256Hex(const uint8_t* data, size_t size);

// Takes a chunk's stored form as it arrives, in pieces, unpacks it and hashes every unpacked byte
// at once: a byte more than the chunk holds, or a stored form that does not unpack, is refused
// with the piece that brought it, and Finish says whether the digest is the listed one. A cut
// transfer goes on with the next byte after received(), keeping what was hashed.
class ChunkReceiver {
 public:
  explicit ChunkReceiver(const ChunkRef& chunk);
  ~ChunkReceiver();
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;

  bool Accept(std::span<const uint8_t> piece);
  // True when exactly stored_size bytes came and they unpack to the chunk of the listed digest.
  bool Finish();
  uint64_t received() const { return received_; }
  // The chunk's bytes, valid after a Finish that returned true.
  const ByteBuffer& bytes() const { return bytes_; }
  // Why Accept or Finish refused.
  const std::string& error() const { return error_; }

 private:
  struct Inflater;
  const ChunkRef chunk_;
  uint64_t received_ = 0;
  ByteBuffer bytes_;
  std::unique_ptr<Inflater> inflater_;
  std::string error_;
};

}  // namespace vornix

#endif  // VORNIX_UPDATE_CHUNK_OBJECT_H_
