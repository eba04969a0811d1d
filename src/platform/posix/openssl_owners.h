#ifndef VORNIX_PLATFORM_POSIX_OPENSSL_OWNERS_H_
#define VORNIX_PLATFORM_POSIX_OPENSSL_OWNERS_H_

// Owners of the OpenSSL objects that the layer's RSA code makes, each freed on every path.
// Internal to the POSIX backend.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace vornix::platform {

struct OpenSslFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  // Cleared, because signing code may hold private numbers in one.
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
  void operator()(OSSL_DECODER_CTX* context) const { OSSL_DECODER_CTX_free(context); }
};

using UniqueKey = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using UniqueKeyContext = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree>;
using UniqueMdContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree>;
using UniqueBio = std::unique_ptr<BIO, OpenSslFree>;
using UniqueBignum = std::unique_ptr<BIGNUM, OpenSslFree>;
using UniqueParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, OpenSslFree>;
using UniqueParams = std::unique_ptr<OSSL_PARAM, OpenSslFree>;
using UniqueDecoderContext = std::unique_ptr<OSSL_DECODER_CTX, OpenSslFree>;

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_OPENSSL_OWNERS_H_
