#ifndef VORNIX_PLATFORM_RSA_H_
#define VORNIX_PLATFORM_RSA_H_

// The RSA signature check of a manifest or a trust statement, the bootstrap's only public-key
// operation.

#include <cstddef>
#include <cstdint>

namespace vornix::platform {

// Verifies an RSASSA-PKCS1-v1_5 signature over a precomputed SHA-256 digest (digest_bytes must be
// 32) with the public key made of the big-endian exponent and modulus. A fresh key is built on
// every call and nothing is kept between calls. True only when the signature is valid; a key that
// cannot be built, a signature of another length than the modulus, or any library failure is
// false. On Linux the key is built with OpenSSL from the raw numbers, where the Windows form
// imports the public key blob whole.
bool VerifyRsaPkcs1Sha256(const uint8_t* exponent, size_t exponent_bytes, const uint8_t* modulus,
                          size_t modulus_bytes, const uint8_t* digest, size_t digest_bytes,
                          const uint8_t* signature, size_t signature_bytes);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_RSA_H_
