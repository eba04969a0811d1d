#ifndef VORNIX_TESTS_SUPPORT_SIGNING_H_
#define VORNIX_TESTS_SUPPORT_SIGNING_H_

#include <string>

#include "fs/file_io.h"

namespace vornix::testing {

enum class SignatureScheme {
  kPkcs1Sha256,  // the one the bootstrap accepts
  kPssSha256,    // right key, wrong padding
  kPkcs1Sha384,  // right key and padding, wrong digest
};

// The text of OpenSSL's oldest queued error, for failure messages.
std::string OpenSslError();

// The private half of the key that the tests' resource table holds, and that public blob.
std::string TestPrivateKeyPath();
ByteBuffer TestPublicKeyBlob();

// The fingerprint the tools print for the key blob in the file at path.
std::string FileKeyFingerprint(const std::string& path);

// The signature of bytes under the PEM private key; empty, with a test failure, when signing fails.
ByteBuffer SignBytes(const ByteBuffer& bytes, const std::string& private_key_path,
                     SignatureScheme scheme = SignatureScheme::kPkcs1Sha256);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_SIGNING_H_
