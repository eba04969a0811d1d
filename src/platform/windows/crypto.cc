// The Windows form of crypto.h: SHA-256 through bcrypt, a provider and a hash object for each hash.

#include "platform/crypto.h"

#include <limits>

#include "platform/fault.h"
#include "platform/windows/bcrypt_library.h"

namespace vornix::platform {

// A provider and a hash object opened for one hash; nothing is kept between hashes.
struct Sha256Stream::Context {
  const BcryptFunctions* bcrypt = nullptr;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void Sha256Stream::ContextDeleter::operator()(Context* context) const {
  if (context->hash != nullptr) context->bcrypt->DestroyHash(context->hash);
  if (context->algorithm != nullptr) context->bcrypt->CloseAlgorithmProvider(context->algorithm, 0);
  delete context;
}

Sha256Stream::Sha256Stream() = default;
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::Begin() {
  context_.reset();
  if (InjectFault(FaultCall::kCryptoOpen)) return false;
  const BcryptFunctions* bcrypt = Bcrypt();
  if (bcrypt == nullptr) return false;
  std::unique_ptr<Context, ContextDeleter> context(new Context);
  context->bcrypt = bcrypt;
  if (!Succeeded(bcrypt->OpenAlgorithmProvider(&context->algorithm, BCRYPT_SHA256_ALGORITHM,
                                               nullptr, 0))) {
    context->algorithm = nullptr;
    return false;
  }
  // No hash object memory and no secret: the system allocates the object of a plain hash.
  if (!Succeeded(
          bcrypt->CreateHash(context->algorithm, &context->hash, nullptr, 0, nullptr, 0, 0))) {
    context->hash = nullptr;
    return false;
  }
  context_ = std::move(context);
  return true;
}

bool Sha256Stream::Update(const uint8_t* data, size_t length) {
  if (context_ == nullptr) return false;
  // BCryptHashData takes a 32-bit length; a longer range is refused, never cut.
  if (length > std::numeric_limits<ULONG>::max()) return false;
  return Succeeded(context_->bcrypt->HashData(context_->hash, const_cast<PUCHAR>(data),
                                              static_cast<ULONG>(length), 0));
}

bool Sha256Stream::Finish(Sha256Digest& digest) {
  if (context_ == nullptr) return false;
  bool finished = Succeeded(context_->bcrypt->FinishHash(context_->hash, digest.data(),
                                                         static_cast<ULONG>(digest.size()), 0));
  context_.reset();
  return finished;
}

}  // namespace vornix::platform
