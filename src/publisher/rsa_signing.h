#ifndef VORNIX_PUBLISHER_RSA_SIGNING_H_
#define VORNIX_PUBLISHER_RSA_SIGNING_H_

// The publisher's side of the RSA key: making a key pair, signing, and reading the public numbers
// out of a PEM key. The bootstrap never calls any of it, so static linking leaves it out of it.
// Private keys are unencrypted PEM: an encrypted one is refused rather than prompting for a
// passphrase, so that a script can never hang on a terminal read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornix::platform {

inline constexpr unsigned kRsaPublicExponent = 65537;

// A new RSA key of bit_length bits with exponent 65537: private_pem is PKCS #8, public_pem is
// SubjectPublicKeyInfo. Both are valid only on success.
bool GenerateRsaKeyPair(unsigned bit_length, std::string& private_pem, std::string& public_pem);

// The RSASSA-PKCS1-v1_5 signature with SHA-256 of length bytes at data under the PEM private key,
// as many bytes as the modulus. signature is valid only on success.
bool SignRsaSha256(const std::string& private_pem, const uint8_t* data, size_t length,
                   std::vector<uint8_t>& signature);

// The public numbers of an RSA key, both big-endian without leading zero bytes.
struct RsaPublicNumbers {
  unsigned bit_length = 0;
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> exponent;
};

// Reads a PEM RSA public key ("PUBLIC KEY" or "RSA PUBLIC KEY"). numbers is valid only on success.
bool ReadRsaPublicKeyPem(const std::string& pem, RsaPublicNumbers& numbers);

// Reads the public half of a PEM RSA private key. numbers is valid only on success.
bool ReadRsaPrivateKeyPublicNumbers(const std::string& private_pem, RsaPublicNumbers& numbers);

}  // namespace vornix::platform

#endif  // VORNIX_PUBLISHER_RSA_SIGNING_H_
