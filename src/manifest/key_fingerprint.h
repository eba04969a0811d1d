#ifndef VORNIX_MANIFEST_KEY_FINGERPRINT_H_
#define VORNIX_MANIFEST_KEY_FINGERPRINT_H_

#include <cstddef>
#include <cstdint>
#include <string>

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

// What every tool prints for --version: its name and the project's version on the first line,
// the embedded key's fingerprint on the second, marked when it is the development key.
std::string ToolVersionText(const std::string& tool_name);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_KEY_FINGERPRINT_H_
