// The publisher's RSA keys and signatures with bcrypt, whose key blobs rsa_key_der turns into the
// same PEM files OpenSSL writes.

#include "publisher/rsa_signing.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/refusal.h"
#include "platform/crypto.h"
#include "platform/fault.h"
#include "platform/windows/bcrypt_library.h"
#include "publisher/rsa_key_der.h"
#include "publisher/rsa_signing_backend.h"

namespace vornix::platform {
namespace {

// bcrypt keeps keys in its own blobs (bcrypt_library.h). The key files are PKCS #8 and
// SubjectPublicKeyInfo, which rsa_key_der.h writes and reads; these blobs exist only between that
// code and bcrypt.

std::vector<uint8_t> WithoutLeadingZeros(const uint8_t* bytes, size_t count) {
  size_t skip = 0;
  while (skip < count && bytes[skip] == 0) ++skip;
  return std::vector<uint8_t>(bytes + skip, bytes + count);
}

// The numbers of a BCRYPT_RSAFULLPRIVATE_BLOB: exponent, modulus, prime1, prime2, exponent1,
// exponent2, coefficient, private exponent, each as long as its header field says.
bool NumbersOfFullPrivateBlob(const std::vector<uint8_t>& blob, RsaPrivateNumbers& numbers) {
  BCRYPT_RSAKEY_BLOB header;
  if (!ReadRsaKeyBlobHeader(blob, BCRYPT_RSAFULLPRIVATE_MAGIC, header)) return false;
  const size_t exponent_bytes = header.cbPublicExp;
  const size_t modulus_bytes = header.cbModulus;
  const size_t prime1_bytes = header.cbPrime1;
  const size_t prime2_bytes = header.cbPrime2;
  const std::pair<std::vector<uint8_t>*, size_t> parts[] = {
      {&numbers.public_exponent, exponent_bytes},
      {&numbers.modulus, modulus_bytes},
      {&numbers.prime1, prime1_bytes},
      {&numbers.prime2, prime2_bytes},
      {&numbers.exponent1, prime1_bytes},
      {&numbers.exponent2, prime2_bytes},
      {&numbers.coefficient, prime1_bytes},
      {&numbers.private_exponent, modulus_bytes}};
  size_t at = sizeof(header);
  for (const auto& [number, count] : parts) {
    if (count > blob.size() - at) return false;
    *number = WithoutLeadingZeros(blob.data() + at, count);
    at += count;
  }
  return at == blob.size();
}

// The BCRYPT_RSAPRIVATE_BLOB of a key: bcrypt needs only e, n, p and q and works out the rest.
std::vector<uint8_t> PrivateBlobOf(const RsaPrivateNumbers& numbers) {
  return MakeRsaKeyBlob(BCRYPT_RSAPRIVATE_MAGIC, BitLengthOf(numbers.modulus),
                        BlobNumber(numbers.public_exponent), BlobNumber(numbers.modulus),
                        BlobNumber(numbers.prime1), BlobNumber(numbers.prime2));
}

// The numbers of an unencrypted PEM private key; false, with the reason, otherwise.
bool DecodePrivateKey(const std::string& private_pem, RsaPrivateNumbers& numbers) {
  if (DecodeRsaPrivateKeyPem(private_pem, numbers)) return true;
  RefuseUnreadablePrivateKey(private_pem);
  return false;
}

// An RSA provider opened for one operation and closed with the object.
class RsaProvider {
 public:
  RsaProvider() {
    const BcryptFunctions* bcrypt = Bcrypt();
    if (bcrypt == nullptr || InjectFault(FaultCall::kCryptoOpen)) return;
    if (!Succeeded(bcrypt->OpenAlgorithmProvider(&algorithm_, BCRYPT_RSA_ALGORITHM, nullptr, 0))) {
      algorithm_ = nullptr;
      return;
    }
    bcrypt_ = bcrypt;
  }
  ~RsaProvider() {
    if (key_ != nullptr) bcrypt_->DestroyKey(key_);
    if (algorithm_ != nullptr) bcrypt_->CloseAlgorithmProvider(algorithm_, 0);
  }
  RsaProvider(const RsaProvider&) = delete;
  RsaProvider& operator=(const RsaProvider&) = delete;

  bool valid() const { return bcrypt_ != nullptr; }
  BCRYPT_ALG_HANDLE algorithm() const { return algorithm_; }
  const BcryptFunctions& bcrypt() const { return *bcrypt_; }
  // The key made or imported on this provider; destroyed before the provider is closed.
  BCRYPT_KEY_HANDLE& key() { return key_; }

 private:
  const BcryptFunctions* bcrypt_ = nullptr;
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

}  // namespace

bool GenerateRsaKeyPair(unsigned bit_length, std::string& private_pem, std::string& public_pem) {
  const BcryptKeyFunctions* keys = BcryptKeys();
  RsaProvider provider;
  if (keys == nullptr || !provider.valid()) {
    Refuse("the RSA key generator cannot be set up");
    return false;
  }
  // bcrypt makes every RSA key with the public exponent 65537; the export below checks it.
  if (!Succeeded(keys->GenerateKeyPair(provider.algorithm(), &provider.key(), bit_length, 0)) ||
      !Succeeded(keys->FinalizeKeyPair(provider.key(), 0))) {
    Refuse("RSA key generation failed");
    return false;
  }
  ULONG size = 0;
  if (!Succeeded(keys->ExportKey(provider.key(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0,
                                 &size, 0))) {
    Refuse("the new key cannot be exported");
    return false;
  }
  std::vector<uint8_t> blob(size);
  RsaPrivateNumbers numbers;
  const bool exported =
      Succeeded(keys->ExportKey(provider.key(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, blob.data(),
                                size, &size, 0)) &&
      size == blob.size() && NumbersOfFullPrivateBlob(blob, numbers);
  Wipe(blob);
  if (!exported) {
    Wipe(numbers);
    Refuse("the new key cannot be exported");
    return false;
  }
  const std::vector<uint8_t> expected_exponent = {0x01, 0x00, 0x01};
  static_assert(kRsaPublicExponent == 0x010001);
  if (numbers.public_exponent != expected_exponent || BitLengthOf(numbers.modulus) != bit_length) {
    Wipe(numbers);
    Refuse("the new key is not the RSA key asked for");
    return false;
  }
  private_pem = EncodeRsaPrivateKeyPem(numbers);
  public_pem = EncodeRsaPublicKeyPem(numbers.modulus, numbers.public_exponent);
  Wipe(numbers);
  return true;
}

bool SignRsaSha256(const std::string& private_pem, const uint8_t* data, size_t length,
                   std::vector<uint8_t>& signature) {
  RsaPrivateNumbers numbers;
  if (!DecodePrivateKey(private_pem, numbers)) return false;
  std::vector<uint8_t> blob = PrivateBlobOf(numbers);
  Wipe(numbers);
  Sha256Digest digest;
  const BcryptKeyFunctions* keys = BcryptKeys();
  RsaProvider provider;
  if (keys == nullptr || !provider.valid() || !Sha256OneShot(data, length, digest)) {
    Wipe(blob);
    Refuse("the RSA signer cannot be set up");
    return false;
  }
  const bool imported = Succeeded(provider.bcrypt().ImportKeyPair(
      provider.algorithm(), nullptr, BCRYPT_RSAPRIVATE_BLOB, &provider.key(), blob.data(),
      static_cast<ULONG>(blob.size()), 0));
  Wipe(blob);
  if (!imported) {
    provider.key() = nullptr;
    Refuse("the private key is refused by the system's RSA");
    return false;
  }
  BCRYPT_PKCS1_PADDING_INFO padding = {BCRYPT_SHA256_ALGORITHM};
  return SignInTwoCalls(
      [&](uint8_t* out, size_t& out_length) {
        ULONG taken = 0;
        const bool made = Succeeded(keys->SignHash(
            provider.key(), &padding, digest.data(), static_cast<ULONG>(digest.size()), out,
            out == nullptr ? 0 : static_cast<ULONG>(out_length), &taken, BCRYPT_PAD_PKCS1));
        out_length = taken;
        return made;
      },
      signature);
}

bool ReadRsaPublicKeyPem(const std::string& pem, RsaPublicNumbers& numbers) {
  if (DecodeRsaPublicKeyPem(pem, numbers)) return true;
  RefuseUnreadablePublicKey();
  return false;
}

bool ReadRsaPrivateKeyPublicNumbers(const std::string& private_pem, RsaPublicNumbers& numbers) {
  RsaPrivateNumbers key;
  if (!DecodePrivateKey(private_pem, key)) return false;
  Wipe(key);
  RsaPublicNumbers result;
  result.bit_length = BitLengthOf(key.modulus);
  result.modulus = std::move(key.modulus);
  result.exponent = std::move(key.public_exponent);
  numbers = std::move(result);
  return true;
}

}  // namespace vornix::platform
