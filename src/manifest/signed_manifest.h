#ifndef VORNIX_MANIFEST_SIGNED_MANIFEST_H_
#define VORNIX_MANIFEST_SIGNED_MANIFEST_H_

// The manifest's signature: the embedded key's blob form and the check of manifest.sig over the
// exact bytes of manifest.txt, before any of them is parsed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fs/file_io.h"
#include "manifest/manifest.h"

namespace vornix {

inline constexpr uint16_t kPublicKeyResourceId = 101;
inline constexpr size_t kPublicKeyBlobBytes = 283;
// The header of the public key blob that the bootstrap embeds: six little-endian 32-bit fields,
// then the exponent (3 bytes) and the modulus (256 bytes), both big-endian.
inline constexpr uint32_t kRsaPublicMagic = 0x31415352;  // "RSA1"
inline constexpr uint32_t kPublicKeyBitLength = 2048;
inline constexpr uint32_t kPublicKeyExponentBytes = 3;
inline constexpr uint32_t kPublicKeyModulusBytes = 256;

// The header's fields in their order, named as the blob's format names them, each with the one
// value that a key the bootstrap can verify with has.
struct PublicKeyBlobField {
  const char* name;
  uint32_t value;
};
inline constexpr std::array<PublicKeyBlobField, 6> kPublicKeyBlobHeader = {{
    {"Magic", kRsaPublicMagic},
    {"BitLength", kPublicKeyBitLength},
    {"cbPublicExp", kPublicKeyExponentBytes},
    {"cbModulus", kPublicKeyModulusBytes},
    {"cbPrime1", 0},
    {"cbPrime2", 0},
}};
inline constexpr size_t kPublicKeyBlobHeaderBytes = 4 * kPublicKeyBlobHeader.size();
static_assert(kPublicKeyBlobHeaderBytes + kPublicKeyExponentBytes + kPublicKeyModulusBytes ==
              kPublicKeyBlobBytes);

// The header as the first bytes of every such blob.
constexpr std::array<uint8_t, kPublicKeyBlobHeaderBytes> PublicKeyBlobHeaderBytes() {
  std::array<uint8_t, kPublicKeyBlobHeaderBytes> bytes{};
  size_t at = 0;
  for (const PublicKeyBlobField& field : kPublicKeyBlobHeader) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes[at++] = static_cast<uint8_t>(field.value >> shift);
  }
  return bytes;
}
inline constexpr size_t kSignatureBytes = 256;
inline constexpr uint64_t kMaxManifestBytes = 4194304;

// True only when the embedded key is well formed and signature is a PKCS #1 v1.5 / SHA-256
// signature of the exact manifest bytes under it.
bool VerifyManifestSignature(const ByteBuffer& manifest, const ByteBuffer& signature);

// Reads manifest.txt and manifest.sig, verifies the signature over the exact bytes read, and only
// then parses them into manifest (freshly constructed; discard it on false).
bool LoadSignedManifest(const std::string& manifest_path, const std::string& signature_path,
                        Manifest& manifest);

// The same checks against a key blob that the caller holds (the publisher's tool verifies with a
// key named on its command line): blob must be kPublicKeyBlobBytes of RSAPUBLICBLOB for an
// RSA-2048 key whose exponent is 3 bytes long. The embedded-key forms above run through these.
bool VerifyManifestSignatureWithKey(const unsigned char* blob, size_t blob_bytes,
                                    const ByteBuffer& manifest, const ByteBuffer& signature);
bool LoadSignedManifestWithKey(const unsigned char* blob, size_t blob_bytes,
                               const std::string& manifest_path, const std::string& signature_path,
                               Manifest& manifest);

// Reads both files as LoadSignedManifest does and parses the text only when verify accepts the
// exact bytes read. The trust statement's rule, which tries several keys, runs through this.
using ManifestSignatureCheck =
    std::function<bool(const ByteBuffer& text, const ByteBuffer& signature)>;
bool LoadManifestVerifiedBy(const std::string& manifest_path, const std::string& signature_path,
                            Manifest& manifest, const ManifestSignatureCheck& verify);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_SIGNED_MANIFEST_H_
