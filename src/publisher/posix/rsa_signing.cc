// The publisher's RSA keys and signatures with OpenSSL, which needs nothing of the system beyond
// POSIX.

#include "publisher/rsa_signing.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string_view>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/posix/openssl_context.h"
#include "platform/posix/openssl_owners.h"
#include "publisher/rsa_signing_backend.h"

namespace vornix::platform {
namespace {

// Refusing every passphrase request makes an encrypted key fail instead of reading a terminal.
int NoPassphrase(char*, size_t, size_t*, const OSSL_PARAM[], void*) { return 0; }

// Reads one RSA key from PEM text; selection says which half must be there. Null on every failure
// and without a reason of its own, so the callers add one that fits a public or a private key.
UniqueKey DecodePem(const std::string& pem, int selection) {
  if (InjectFault(FaultCall::kCryptoOpen)) return nullptr;
  OSSL_LIB_CTX* library = CryptoContext();
  if (library == nullptr) return nullptr;
  EVP_PKEY* raw = nullptr;
  // The decoder keeps the address of raw and stores the key there during OSSL_DECODER_from_data,
  // so raw must stay in scope until that call is done.
  UniqueDecoderContext decoder(
      OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", selection, library, nullptr));
  if (decoder == nullptr) return nullptr;
  if (OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), NoPassphrase, nullptr) != 1) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  size_t length = pem.size();
  // The call moves data and length past what it has read, which is why both are local copies; pem
  // itself is unchanged. No owner holds raw yet, so a failure has to free it by hand, and freeing
  // null does nothing.
  if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1) {
    EVP_PKEY_free(raw);
    return nullptr;
  }
  return UniqueKey(raw);
}

// Gives the number as big-endian bytes without leading zeros: 65537 comes out as 01 00 01.
// MakePublicKeyBlob relies on this form when it checks the sizes and pads to full width.
bool BignumParam(const EVP_PKEY* key, const char* name, std::vector<uint8_t>& out) {
  BIGNUM* raw = nullptr;
  // With raw null OpenSSL allocates the BIGNUM itself, and the caller must free it; UniqueBignum
  // takes it over at once.
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
  UniqueBignum number(raw);
  out.assign(static_cast<size_t>(BN_num_bytes(number.get())), 0);
  return BN_bn2bin(number.get(), out.data()) == static_cast<int>(out.size());
}

// Works on a public key and on a key pair alike, since both carry the modulus and the exponent.
// numbers is assigned only when both were read, so a failure leaves it as it was.
bool NumbersOf(const EVP_PKEY* key, RsaPublicNumbers& numbers) {
  RsaPublicNumbers result;
  int bits = EVP_PKEY_get_bits(key);
  if (bits <= 0) return false;
  result.bit_length = static_cast<unsigned>(bits);
  if (!BignumParam(key, OSSL_PKEY_PARAM_RSA_N, result.modulus) ||
      !BignumParam(key, OSSL_PKEY_PARAM_RSA_E, result.exponent)) {
    Refuse("the key's modulus and exponent cannot be read");
    return false;
  }
  numbers = std::move(result);
  return true;
}

bool ReadMemoryBio(BIO* bio, std::string& out) {
  char* data = nullptr;
  // data points into the BIO's own buffer and is gone when the BIO is freed, so the text is copied
  // out.
  long length = BIO_get_mem_data(bio, &data);
  if (length <= 0 || data == nullptr) return false;
  out.assign(data, static_cast<size_t>(length));
  return true;
}

// The key of an unencrypted PEM private key; null, with the reason, otherwise.
UniqueKey DecodePrivateKey(const std::string& private_pem) {
  // Asking for the key pair makes a PEM that holds just a public key fail here and not later, when
  // signing.
  UniqueKey key = DecodePem(private_pem, EVP_PKEY_KEYPAIR);
  if (key == nullptr) {
    RefuseUnreadablePrivateKey(private_pem);
  }
  return key;
}

}  // namespace

// Both texts are built in locals and moved out last, so the caller gets a matching pair or keeps
// its old strings.
bool GenerateRsaKeyPair(unsigned bit_length, std::string& private_pem, std::string& public_pem) {
  if (InjectFault(FaultCall::kCryptoOpen)) return false;
  OSSL_LIB_CTX* library = CryptoContext();
  if (library == nullptr) return false;
  UniqueKeyContext context(EVP_PKEY_CTX_new_from_name(library, "RSA", nullptr));
  if (context == nullptr || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bit_length)) != 1) {
    Refuse("the RSA key generator cannot be set up");
    return false;
  }
  UniqueBignum exponent(BN_new());
  // The set1 call copies the number, so exponent stays owned here and is freed on return.
  if (exponent == nullptr || BN_set_word(exponent.get(), kRsaPublicExponent) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1) {
    Refuse("the RSA public exponent cannot be set");
    return false;
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(context.get(), &raw) != 1) {
    Refuse("RSA key generation failed");
    return false;
  }
  UniqueKey key(raw);

  // The secmem BIO takes its buffer from OpenSSL's secure heap where one is set up; the public
  // half needs no such care.
  UniqueBio private_bio(BIO_new(BIO_s_secmem()));
  UniqueBio public_bio(BIO_new(BIO_s_mem()));
  std::string private_text;
  std::string public_text;
  // The order matters: each BIO is checked before it is written, and written before it is read.
  // The null cipher leaves the private key unencrypted, the one form that DecodePrivateKey can
  // read back, as it answers no passphrase request.
  if (private_bio == nullptr || public_bio == nullptr ||
      PEM_write_bio_PrivateKey_ex(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                  nullptr, library, nullptr) != 1 ||
      PEM_write_bio_PUBKEY_ex(public_bio.get(), key.get(), library, nullptr) != 1 ||
      !ReadMemoryBio(private_bio.get(), private_text) ||
      !ReadMemoryBio(public_bio.get(), public_text)) {
    Refuse("the new key cannot be written as PEM");
    return false;
  }
  private_pem = std::move(private_text);
  public_pem = std::move(public_text);
  return true;
}

bool SignRsaSha256(const std::string& private_pem, const uint8_t* data, size_t length,
                   std::vector<uint8_t>& signature) {
  UniqueKey key = DecodePrivateKey(private_pem);
  if (key == nullptr) return false;
  if (InjectFault(FaultCall::kCryptoOpen)) return false;
  UniqueMdContext context(EVP_MD_CTX_new());
  // This context belongs to the digest context, which frees it; freeing it here as well would be a
  // double free.
  EVP_PKEY_CTX* key_context = nullptr;
  if (context == nullptr ||
      EVP_DigestSignInit_ex(context.get(), &key_context, "SHA256", CryptoContext(), nullptr,
                            key.get(), nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1) {
    Refuse("the RSA signer cannot be set up");
    return false;
  }
  // With a null out EVP_DigestSign only reports the size needed; with a buffer it hashes data,
  // signs and sets the true length. One lambda therefore serves both the size query and the
  // signing.
  return SignInTwoCalls(
      [&](uint8_t* out, size_t& out_length) {
        return EVP_DigestSign(context.get(), out, &out_length, data, length) == 1;
      },
      signature);
}

// Accepts an RSA key of whatever size OpenSSL can read; the limit to RSA-2048 is kept by
// MakePublicKeyBlob, which gets these numbers next.
bool ReadRsaPublicKeyPem(const std::string& pem, RsaPublicNumbers& numbers) {
  UniqueKey key = DecodePem(pem, EVP_PKEY_PUBLIC_KEY);
  if (key == nullptr) {
    RefuseUnreadablePublicKey();
    return false;
  }
  return NumbersOf(key.get(), numbers);
}

// Only the modulus and the public exponent leave this function; the decoded private key is freed
// with its owner on return.
bool ReadRsaPrivateKeyPublicNumbers(const std::string& private_pem, RsaPublicNumbers& numbers) {
  UniqueKey key = DecodePrivateKey(private_pem);
  if (key == nullptr) return false;
  return NumbersOf(key.get(), numbers);
}

}  // namespace vornix::platform
