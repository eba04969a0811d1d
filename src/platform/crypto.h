#ifndef VORNIX_PLATFORM_CRYPTO_H_
#define VORNIX_PLATFORM_CRYPTO_H_

// SHA-256 through the platform's own library (OpenSSL's libcrypto on Linux, bcrypt on Windows), the
// one digest of the install.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vornix::platform {

// The one digest type of the tree: 32 bytes of SHA-256.
using Sha256Digest = std::array<uint8_t, 32>;

// A SHA-256 computed piece by piece, for data that is never held whole (a file being read).
// Each Begin makes a new hash context, freed by Finish, by the next Begin or with the object; on
// Linux the algorithm behind it is fetched once for the process and shared by every thread.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  bool Begin();
  // Only after a successful Begin.
  bool Update(const uint8_t* data, size_t length);
  // digest is valid only on true.
  bool Finish(Sha256Digest& digest);

 private:
  struct Context;
  struct ContextDeleter {
    void operator()(Context* context) const;
  };
  std::unique_ptr<Context, ContextDeleter> context_;
};

// SHA-256 of length bytes at data in one call; digest is valid only on true.
bool Sha256OneShot(const uint8_t* data, size_t length, Sha256Digest& digest);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_CRYPTO_H_
