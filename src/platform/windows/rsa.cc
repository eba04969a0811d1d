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

void AppendLittleEndian32(std::vector<uint8_t>& blob, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<uint8_t>(value >> shift));
}

// The RSAPUBLICBLOB of the numbers: the header of six 32-bit fields, then the big-endian
// exponent and modulus. For the embedded key these are exactly the bytes of the resource.
std::vector<uint8_t> PublicKeyBlob(const uint8_t* exponent, size_t exponent_bytes,
                                   const uint8_t* modulus, size_t modulus_bytes) {
  unsigned bits = static_cast<unsigned>(modulus_bytes) * 8;
  for (uint8_t top = modulus[0]; (top & 0x80) == 0 && bits > 0;
       top = static_cast<uint8_t>(top << 1)) {
    --bits;
  }
  std::vector<uint8_t> blob;
  blob.reserve(24 + exponent_bytes + modulus_bytes);
  AppendLittleEndian32(blob, BCRYPT_RSAPUBLIC_MAGIC);
  AppendLittleEndian32(blob, bits);
  AppendLittleEndian32(blob, static_cast<uint32_t>(exponent_bytes));
  AppendLittleEndian32(blob, static_cast<uint32_t>(modulus_bytes));
  AppendLittleEndian32(blob, 0);
  AppendLittleEndian32(blob, 0);
  blob.insert(blob.end(), exponent, exponent + exponent_bytes);
  blob.insert(blob.end(), modulus, modulus + modulus_bytes);
  return blob;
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
  if (exponent_bytes == 0 || modulus_bytes == 0 || exponent_bytes > kLargestNumberBytes ||
      modulus_bytes > kLargestNumberBytes || signature_bytes != modulus_bytes) {
    return false;
  }
  const BcryptFunctions* bcrypt = Bcrypt();
  if (bcrypt == nullptr) return false;
  std::vector<uint8_t> blob = PublicKeyBlob(exponent, exponent_bytes, modulus, modulus_bytes);

  if (InjectFault(FaultCall::kCryptoOpen)) return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(bcrypt->OpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0))) {
    return false;
  }
  bool valid = false;
  BCRYPT_KEY_HANDLE key = nullptr;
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
