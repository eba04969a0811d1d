#ifndef VORNIX_MANIFEST_KEY_FINGERPRINT_H_
#define VORNIX_MANIFEST_KEY_FINGERPRINT_H_

// Key fingerprints, the one way every tool names a key to a publisher, and the search for the keys
// a program's bytes embed, so that a support tool can say which key a bootstrap trusts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_io.h"

namespace vornix {

// The fingerprint of a public key blob: the SHA-256 of its bytes as 64 lowercase hex characters.
// Publishers compare it to tell which key a program trusts. Empty when hashing fails.
std::string KeyFingerprint(const uint8_t* blob, size_t size);

// The fingerprint of the key embedded in this program (RCDATA resource 101); empty when the
// program has no such resource.
std::string EmbeddedKeyFingerprint();

// True for the fingerprint of the development key kept in the repository, which signs test
// versions and must never ship to players.
bool IsDevelopmentKeyFingerprint(const std::string& fingerprint);

// The fingerprints of the RSA-2048 public key blobs found in a program's bytes, found by their
// header (the magic "RSA1", bit length 2048, a 3-byte exponent, a 256-byte modulus, two zero
// fields), in the order they appear and each once. The bootstrap never prints which key it
// trusts; a support tool reads it from the bootstrap's file this way.
std::vector<std::string> KeyFingerprintsInImage(const ByteBuffer& image);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_KEY_FINGERPRINT_H_
