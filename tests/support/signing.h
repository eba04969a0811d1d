#ifndef VORNIX_TESTS_SUPPORT_SIGNING_H_
#define VORNIX_TESTS_SUPPORT_SIGNING_H_

// The tests' keys and signatures, made outside the code under test (OpenSSL on Linux, bcrypt on
// Windows).

#include <string>

#include "fs/file_io.h"

namespace vornix::testing {

enum class SignatureScheme {
  kPkcs1Sha256,  // the one the bootstrap accepts
  kPssSha256,    // right key, wrong padding
  kPkcs1Sha384,  // right key and padding, wrong digest
};

// The text of OpenSSL's oldest queued error, for failure messages (Linux only).
std::string OpenSslError();

// The private half of the key that the tests' resource table holds, and that public blob.
std::string TestPrivateKeyPath();
ByteBuffer TestPublicKeyBlob();

// The fingerprint the tools print for the key blob in the file at path.
std::string FileKeyFingerprint(const std::string& path);

// The signature of bytes under the PEM private key; empty, with a test failure, when signing fails.
// Windows has no OpenSSL: there the key is the RSAPRIVATEBLOB of the same name in tests/data
// (<name>.rsaprivateblob, made once from the PEM file), and bcrypt signs.
ByteBuffer SignBytes(const ByteBuffer& bytes, const std::string& private_key_path,
                     SignatureScheme scheme = SignatureScheme::kPkcs1Sha256);

// SHA-256 of bytes in lowercase hex, computed outside the code under test (Linux: the openssl
// command; Windows: bcrypt's BCryptHash called directly), so that expected files never depend
// on it.
std::string ReferenceSha256Hex(const std::string& bytes);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_SIGNING_H_
