#include "platform/crypto.h"

#include <openssl/evp.h>

#include "platform/fault.h"
#include "platform/linux/openssl_context.h"

namespace vornix::platform {

// The context is OpenSSL's own; the wrapper only keeps OpenSSL's type out of the header.
struct Sha256Stream::Context {
  EVP_MD* algorithm = nullptr;
  EVP_MD_CTX* md = nullptr;
};

void Sha256Stream::ContextDeleter::operator()(Context* context) const {
  EVP_MD_CTX_free(context->md);
  EVP_MD_free(context->algorithm);
  delete context;
}

Sha256Stream::Sha256Stream() = default;
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::Begin() {
  context_.reset();
  if (InjectFault(FaultCall::kCryptoOpen)) return false;
  OSSL_LIB_CTX* library = CryptoContext();
  if (library == nullptr) return false;
  std::unique_ptr<Context, ContextDeleter> context(new Context);
  // Fetched from the layer's own context: no configuration decides which implementation runs.
  context->algorithm = EVP_MD_fetch(library, "SHA256", nullptr);
  if (context->algorithm == nullptr) return false;
  context->md = EVP_MD_CTX_new();
  if (context->md == nullptr) return false;
  if (EVP_DigestInit_ex2(context->md, context->algorithm, nullptr) != 1) return false;
  context_ = std::move(context);
  return true;
}

bool Sha256Stream::Update(const uint8_t* data, size_t length) {
  if (context_ == nullptr) return false;
  return EVP_DigestUpdate(context_->md, data, length) == 1;
}

bool Sha256Stream::Finish(Sha256Bytes& digest) {
  if (context_ == nullptr) return false;
  unsigned int written = 0;
  bool finished =
      EVP_DigestFinal_ex(context_->md, digest.data(), &written) == 1 && written == digest.size();
  context_.reset();
  return finished;
}

bool Sha256OneShot(const uint8_t* data, size_t length, Sha256Bytes& digest) {
  Sha256Stream stream;
  return stream.Begin() && stream.Update(data, length) && stream.Finish(digest);
}

}  // namespace vornix::platform
