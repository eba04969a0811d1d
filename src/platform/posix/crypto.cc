// SHA-256 through OpenSSL's libcrypto, from the layer's own library context.
#include "platform/crypto.h"

#include <openssl/evp.h>

#include "platform/fault.h"
#include "platform/posix/openssl_context.h"

namespace vornix::platform {

namespace {

// The SHA-256 algorithm fetched once for the process and freed at exit. A fetch searches
// OpenSSL's method store under its lock, and once per file that showed in a check of thousands of
// small files, with the hashing threads queued on the lock. A fetched algorithm is immutable and
// may be shared by every thread; each hash still gets a context of its own.
class Sha256Algorithm {
 public:
  Sha256Algorithm() {
    OSSL_LIB_CTX* library = CryptoContext();
    // Fetched from the layer's own context: no configuration decides which implementation runs.
    if (library != nullptr) algorithm_ = EVP_MD_fetch(library, "SHA256", nullptr);
  }
  ~Sha256Algorithm() { EVP_MD_free(algorithm_); }
  Sha256Algorithm(const Sha256Algorithm&) = delete;
  Sha256Algorithm& operator=(const Sha256Algorithm&) = delete;

  const EVP_MD* get() const { return algorithm_; }

 private:
  EVP_MD* algorithm_ = nullptr;
};

// Null when OpenSSL could not give the algorithm; every hash then fails. The library context
// is made inside the first call, so it outlives the algorithm at exit.
const EVP_MD* SharedSha256() {
  static const Sha256Algorithm algorithm;
  return algorithm.get();
}

}  // namespace

// The context is OpenSSL's own; the wrapper only keeps OpenSSL's type out of the header.
struct Sha256Stream::Context {
  EVP_MD_CTX* md = nullptr;
};

void Sha256Stream::ContextDeleter::operator()(Context* context) const {
  EVP_MD_CTX_free(context->md);
  delete context;
}

Sha256Stream::Sha256Stream() = default;
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::Begin() {
  context_.reset();
  if (InjectFault(FaultCall::kCryptoOpen)) return false;
  const EVP_MD* algorithm = SharedSha256();
  if (algorithm == nullptr) return false;
  std::unique_ptr<Context, ContextDeleter> context(new Context);
  context->md = EVP_MD_CTX_new();
  if (context->md == nullptr) return false;
  if (EVP_DigestInit_ex2(context->md, algorithm, nullptr) != 1) return false;
  context_ = std::move(context);
  return true;
}

bool Sha256Stream::Update(const uint8_t* data, size_t length) {
  if (context_ == nullptr) return false;
  return EVP_DigestUpdate(context_->md, data, length) == 1;
}

bool Sha256Stream::Finish(Sha256Digest& digest) {
  if (context_ == nullptr) return false;
  unsigned int written = 0;
  bool finished =
      EVP_DigestFinal_ex(context_->md, digest.data(), &written) == 1 && written == digest.size();
  context_.reset();
  return finished;
}

}  // namespace vornix::platform
