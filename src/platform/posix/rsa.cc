// RSA verification of a manifest's signature through OpenSSL, from the public key blob's exponent
// and modulus.
#include "platform/rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>

#include "platform/fault.h"
#include "platform/posix/openssl_context.h"
#include "platform/posix/openssl_owners.h"

namespace vornix::platform {
namespace {

constexpr size_t kSha256DigestBytes = 32;

// Every OpenSSL object is made through the fault seam first, so that tests can count them and
// prove that a refused key blob never reached the library.
bool MayCreate() { return !InjectFault(FaultCall::kCryptoOpen); }

bool Verify(const uint8_t* exponent, size_t exponent_bytes, const uint8_t* modulus,
            size_t modulus_bytes, const uint8_t* digest, const uint8_t* signature,
            size_t signature_bytes) {
  OSSL_LIB_CTX* library = CryptoContext();
  if (library == nullptr) return false;

  if (!MayCreate()) return false;
  UniqueBignum n(BN_bin2bn(modulus, static_cast<int>(modulus_bytes), nullptr));
  if (n == nullptr) return false;

  if (!MayCreate()) return false;
  UniqueBignum e(BN_bin2bn(exponent, static_cast<int>(exponent_bytes), nullptr));
  if (e == nullptr) return false;

  if (!MayCreate()) return false;
  UniqueParamBuilder builder(OSSL_PARAM_BLD_new());
  if (builder == nullptr ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return false;
  }

  if (!MayCreate()) return false;
  UniqueParams params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (params == nullptr) return false;

  if (!MayCreate()) return false;
  UniqueKeyContext import_context(EVP_PKEY_CTX_new_from_name(library, "RSA", nullptr));
  if (import_context == nullptr || EVP_PKEY_fromdata_init(import_context.get()) != 1) return false;

  if (!MayCreate()) return false;
  EVP_PKEY* raw_key = nullptr;
  int imported =
      EVP_PKEY_fromdata(import_context.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get());
  UniqueKey key(raw_key);
  if (imported != 1 || key == nullptr) return false;

  // The signature's digest by name, so that it is fetched from the same context as the key.
  char digest_name[] = "SHA256";
  const OSSL_PARAM digest_params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end()};
  if (!MayCreate()) return false;
  UniqueKeyContext verify_context(EVP_PKEY_CTX_new_from_pkey(library, key.get(), nullptr));
  if (verify_context == nullptr || EVP_PKEY_verify_init(verify_context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(verify_context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_params(verify_context.get(), digest_params) != 1) {
    return false;
  }
  return EVP_PKEY_verify(verify_context.get(), signature, signature_bytes, digest,
                         kSha256DigestBytes) == 1;
}

}  // namespace

bool VerifyRsaPkcs1Sha256(const uint8_t* exponent, size_t exponent_bytes, const uint8_t* modulus,
                          size_t modulus_bytes, const uint8_t* digest, size_t digest_bytes,
                          const uint8_t* signature, size_t signature_bytes) {
  if (exponent == nullptr || exponent_bytes == 0 || modulus == nullptr || modulus_bytes == 0 ||
      digest == nullptr || digest_bytes != kSha256DigestBytes || signature == nullptr ||
      modulus_bytes > INT32_MAX || exponent_bytes > INT32_MAX) {
    return false;
  }
  bool valid =
      Verify(exponent, exponent_bytes, modulus, modulus_bytes, digest, signature, signature_bytes);
  // A refused signature leaves reasons in the thread's error queue; nothing reads them, and a
  // later, unrelated OpenSSL call must not find them there.
  if (!valid) ERR_clear_error();
  return valid;
}

}  // namespace vornix::platform
