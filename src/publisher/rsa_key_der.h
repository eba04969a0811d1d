#ifndef VORNIX_PUBLISHER_RSA_KEY_DER_H_
#define VORNIX_PUBLISHER_RSA_KEY_DER_H_

// The PEM key files of the publisher's tool, written and read without a cryptography library:
// Windows' bcrypt knows only its own key blobs, so its backend turns those into these files and
// back. The bytes are exactly the ones OpenSSL writes for the same key (DER with minimal
// lengths, base64 in lines of 64 characters, LF line ends), so a key file does not tell which
// platform made it.

#include <cstdint>
#include <string>
#include <vector>

#include "publisher/rsa_signing.h"

namespace vornix::platform {

// The numbers of an RSA private key as PKCS #1 names them, each big-endian without leading zero
// bytes: n, e, d, p, q, d mod (p-1), d mod (q-1) and q^-1 mod p.
struct RsaPrivateNumbers {
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> public_exponent;
  std::vector<uint8_t> private_exponent;
  std::vector<uint8_t> prime1;
  std::vector<uint8_t> prime2;
  std::vector<uint8_t> exponent1;
  std::vector<uint8_t> exponent2;
  std::vector<uint8_t> coefficient;
};

// An unencrypted PKCS #8 PEM private key ("PRIVATE KEY").
std::string EncodeRsaPrivateKeyPem(const RsaPrivateNumbers& numbers);

// A SubjectPublicKeyInfo PEM public key ("PUBLIC KEY").
std::string EncodeRsaPublicKeyPem(const std::vector<uint8_t>& modulus,
                                  const std::vector<uint8_t>& exponent);

// Reads the first PEM private key of the text: PKCS #8 ("PRIVATE KEY") or PKCS #1 ("RSA PRIVATE
// KEY"). An encrypted key is refused, never decrypted. numbers is valid only on success.
bool DecodeRsaPrivateKeyPem(const std::string& pem, RsaPrivateNumbers& numbers);

// Reads the first PEM public key of the text: SubjectPublicKeyInfo ("PUBLIC KEY") or PKCS #1
// ("RSA PUBLIC KEY"). numbers is valid only on success.
bool DecodeRsaPublicKeyPem(const std::string& pem, RsaPublicNumbers& numbers);

// Overwrites the bytes with zeros, in stores the compiler must keep, before a buffer that held a
// private key is freed. The numbers' form wipes the private ones and leaves n and e.
void Wipe(std::vector<uint8_t>& bytes);
void Wipe(RsaPrivateNumbers& numbers);

// The bit length of a big-endian number without leading zero bytes.
unsigned BitLengthOf(const std::vector<uint8_t>& number);

}  // namespace vornix::platform

#endif  // VORNIX_PUBLISHER_RSA_KEY_DER_H_
