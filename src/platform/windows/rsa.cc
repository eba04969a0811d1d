// The Windows form of rsa.h: the public key blob imported into bcrypt and the signature checked
// there.

#include "platform/rsa.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fault.h"
#include "platform/windows/bcrypt_library.h"

namespace vornix::platform {
namespace {

constexpr size_t kSha256DigestBytes = 32;
constexpr size_t kLargestNumberBytes = 2048;  // RSA-16384, far beyond any key in use

// The bit length that bcrypt's header gives the modulus: its bytes less the top byte's zero bits.
ULONG ModulusBits(const uint8_t* modulus, size_t modulus_bytes) {
  // The modulus must be non-empty with a nonzero top byte, which the caller's stripping ensures. A
  // 256-byte modulus whose top byte is 0x01 starts at 2048 and loses seven zero bits, giving 2041.
  ULONG bits = static_cast<ULONG>(modulus_bytes) * 8;
  for (uint8_t top = modulus[0]; (top & 0x80) == 0 && bits > 0;
       top = static_cast<uint8_t>(top << 1)) {
    --bits;
  }
  return bits;
}

}  // namespace

bool VerifyRsaPkcs1Sha256(const uint8_t* exponent, size_t exponent_bytes, const uint8_t* modulus,
                          size_t modulus_bytes, const uint8_t* digest, size_t digest_bytes,
                          const uint8_t* signature, size_t signature_bytes) {
  if (exponent == nullptr || modulus == nullptr || digest == nullptr || signature == nullptr ||
      digest_bytes != kSha256DigestBytes) {
    return false;
  }
  // Leading zero bytes carry no value; the signature is as long as the modulus without them.
  while (exponent_bytes > 0 && exponent[0] == 0) ++exponent, --exponent_bytes;
  while (modulus_bytes > 0 && modulus[0] == 0) ++modulus, --modulus_bytes;
  // An all-zero exponent or modulus is empty by now and stops here, before ModulusBits reads its
  // first byte.
  if (exponent_bytes == 0 || modulus_bytes == 0 || exponent_bytes > kLargestNumberBytes ||
      modulus_bytes > kLargestNumberBytes || signature_bytes != modulus_bytes) {
    return false;
  }
  const BcryptFunctions* bcrypt = Bcrypt();
  if (bcrypt == nullptr) return false;
  std::vector<uint8_t> blob =
      MakeRsaKeyBlob(BCRYPT_RSAPUBLIC_MAGIC, ModulusBits(modulus, modulus_bytes),
                     {exponent, exponent_bytes}, {modulus, modulus_bytes});

  if (InjectFault(FaultCall::kCryptoOpen)) return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(bcrypt->OpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0))) {
    return false;
  }
  bool valid = false;
  BCRYPT_KEY_HANDLE key = nullptr;
  // This second fault point fails the import alone, so the provider opened above is still closed
  // below.
  if (!InjectFault(FaultCall::kCryptoOpen) &&
      Succeeded(bcrypt->ImportKeyPair(algorithm, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key, blob.data(),
                                      static_cast<ULONG>(blob.size()), 0))) {
    BCRYPT_PKCS1_PADDING_INFO padding = {BCRYPT_SHA256_ALGORITHM};
    valid = Succeeded(bcrypt->VerifySignature(
        key, &padding, const_cast<PUCHAR>(digest), static_cast<ULONG>(digest_bytes),
        const_cast<PUCHAR>(signature), static_cast<ULONG>(signature_bytes), BCRYPT_PAD_PKCS1));
    bcrypt->DestroyKey(key);
  }
  bcrypt->CloseAlgorithmProvider(algorithm, 0);
  return valid;
}

}  // namespace vornix::platform
