// EncodeChunk and ChunkReceiver over zlib, with the digest taken of every unpacked byte.

#include "update/chunk_object.h"

#include <zlib.h>

#include "fs/hex.h"
#include "fs/sha256.h"

namespace vornix {

// Deflate level 6: on game data it is within a few per cent of level 9 at twice the speed.
constexpr int kDeflateLevel = 6;

// zlib's state between Accept calls, so the packed stream may be split between pieces at any byte.
// open is set only when inflateInit succeeded, so the destructor ends no stream that was not
// begun.
struct ChunkReceiver::Inflater {
  z_stream stream{};
  bool open = false;
  bool ended = false;
  ~Inflater() {
    if (open) inflateEnd(&stream);
  }
};

bool EncodeChunk(const uint8_t* data, size_t size, ByteBuffer& stored) {
  uLongf bound = compressBound(static_cast<uLong>(size));
  ByteBuffer deflated(bound);
  // compressBound covers the worst case, and bound comes back as the packed length. A tie is
  // stored as it is: 65536 bytes that deflate to 65536 must not be kept deflated, since
  // ChunkReceiver tells the two forms apart by stored_size < size alone.
  if (compress2(deflated.data(), &bound, data, static_cast<uLong>(size), kDeflateLevel) == Z_OK &&
      bound < size) {
    deflated.resize(bound);
    stored = std::move(deflated);
  } else {
    stored.assign(data, data + size);
  }
  return true;
}

std::string Sha256Hex(const uint8_t* data, size_t size) {
  Sha256Digest digest{};
  if (!Sha256Buffer(data, size, digest)) return std::string();
  std::string hex;
  AppendLowercaseHex(digest.data(), digest.size(), hex);
  return hex;
}

ChunkReceiver::ChunkReceiver(const ChunkRef& chunk)
    : chunk_(chunk), inflater_(std::make_unique<Inflater>()) {
  bytes_.reserve(chunk.size);
  if (chunk_.stored_size < chunk_.size) {
    // A constructor cannot return a failure, so a failed start is left in open for Accept to
    // refuse.
    inflater_->open = inflateInit(&inflater_->stream) == Z_OK;
  }
}

ChunkReceiver::~ChunkReceiver() = default;

bool ChunkReceiver::Accept(std::span<const uint8_t> piece) {
  // received_ never passes stored_size, so the subtraction cannot wrap.
  if (piece.size() > chunk_.stored_size - received_) {
    error_ =
        "the server sent more than the chunk's " + std::to_string(chunk_.stored_size) + " bytes";
    return false;
  }
  received_ += piece.size();
  if (chunk_.stored_size == chunk_.size) {
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    return true;
  }
  if (!inflater_->open) {
    error_ = "the unpacker could not start";
    return false;
  }
  z_stream& stream = inflater_->stream;
  stream.next_in = const_cast<Bytef*>(piece.data());
  stream.avail_in = static_cast<uInt>(piece.size());
  uint8_t out[16384];
  while (stream.avail_in > 0) {
    if (inflater_->ended) {
      error_ = "the chunk's packed bytes go on after their end";
      return false;
    }
    stream.next_out = out;
    stream.avail_out = sizeof out;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      error_ = "the chunk's packed bytes do not unpack";
      return false;
    }
    const size_t produced = sizeof out - stream.avail_out;
    // Checked before the insert, so a small packed form that would unpack to a huge one is stopped
    // within one 16 KiB buffer.
    if (produced > chunk_.size - bytes_.size()) {
      error_ = "the chunk unpacks to more than its " + std::to_string(chunk_.size) + " bytes";
      return false;
    }
    bytes_.insert(bytes_.end(), out, out + produced);
    if (result == Z_STREAM_END) inflater_->ended = true;
    if (produced == 0 && result == Z_OK && stream.avail_in > 0 && stream.avail_out > 0) {
      error_ = "the chunk's packed bytes do not unpack";
      return false;
    }
  }
  return true;
}

bool ChunkReceiver::Finish() {
  if (received_ != chunk_.stored_size) {
    error_ = "the chunk ended after " + std::to_string(received_) + " of its " +
             std::to_string(chunk_.stored_size) + " bytes";
    return false;
  }
  // The right number of packed bytes may still lack the stream's end mark.
  if (chunk_.stored_size < chunk_.size && !inflater_->ended) {
    error_ = "the chunk's packed bytes end early";
    return false;
  }
  // The digest is taken here, over the whole of bytes_. Sha256Hex gives an empty string when
  // hashing fails, which equals no 64-digit digest, so that is refused too.
  if (bytes_.size() != chunk_.size || Sha256Hex(bytes_.data(), bytes_.size()) != chunk_.sha256) {
    error_ = "the chunk's bytes do not have its digest " + chunk_.sha256;
    return false;
  }
  return true;
}

}  // namespace vornix
