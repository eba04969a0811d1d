// The one-shot hash, the same on both platforms over the stream.

#include "platform/crypto.h"

namespace vornix::platform {

// The same on both platforms: one stream, so that each hash opens and frees its own context.
bool Sha256OneShot(const uint8_t* data, size_t length, Sha256Digest& digest) {
  Sha256Stream stream;
  return stream.Begin() && stream.Update(data, length) && stream.Finish(digest);
}

}  // namespace vornix::platform
