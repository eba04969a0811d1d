// The blob's header and sizes checked, then the digest and the RSA check through the platform
// layer, and only then the parse.

#include "manifest/signed_manifest.h"

#include <array>
#include <cstdio>
#include <string>

#include "base/refusal.h"
#include "fs/sha256.h"
#include "manifest/parser.h"
#include "platform/resource.h"
#include "platform/rsa.h"

namespace vornix {
namespace {

// Assembles the value from single bytes, so neither the host's byte order nor the blob's alignment
// matters. Each byte is widened before its shift, which keeps a high top byte out of a signed
// int's sign bit. The bytes 52 53 41 31 give 0x31415352.
uint32_t ReadLittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

// ReadWholeFile's limit stops a longer file, but a short or empty one gets this far, so the exact
// length is settled here before RSA.
bool HasSignatureLength(const ByteBuffer& signature) {
  if (signature.size() == kSignatureBytes) return true;
  Refuse([&] {
    return "manifest.sig is " + std::to_string(signature.size()) + " bytes, a signature is " +
           std::to_string(kSignatureBytes);
  });
  return false;
}

// VerifyWithBlob takes no length and reads at fixed offsets, so its callers must pass this check
// first.
bool HasBlobLength(size_t blob_bytes, const char* key_name) {
  if (blob_bytes == kPublicKeyBlobBytes) return true;
  Refuse([&] {
    return std::string(key_name) + " is " + std::to_string(blob_bytes) +
           " bytes, an RSA-2048 public key blob is " + std::to_string(kPublicKeyBlobBytes);
  });
  return false;
}

// The steps after the sizes are known to be right: the header, the digest, then RSA. The blob
// is read in place; the layer makes its own key from the numbers and keeps nothing.
bool VerifyWithBlob(const unsigned char* blob, const ByteBuffer& manifest,
                    const ByteBuffer& signature, const char* key_name) {
  // Field by field, in their order, so that the reason names the first one that is wrong.
  for (size_t i = 0; i < kPublicKeyBlobHeader.size(); ++i) {
    const PublicKeyBlobField& field = kPublicKeyBlobHeader[i];
    // Field i starts at byte 4 * i; cbPublicExp, at index 2, is read from bytes 8 to 11.
    const uint32_t value = ReadLittleEndian32(blob + 4 * i);
    if (value != field.value) {
      Refuse([&] {
        return std::string(key_name) + " is not an RSA-2048 public key blob: " + field.name +
               " is " + Hex32(value) + ", expected " + Hex32(field.value);
      });
      return false;
    }
  }
  Sha256Digest digest;
  if (!Sha256Buffer(manifest.data(), manifest.size(), digest)) {
    Refuse("SHA-256 of manifest.txt failed");
    return false;
  }
  // The header takes bytes 0 to 23, so the exponent is at 24 to 26 and the modulus at 27 to 282,
  // the last byte of a 283-byte blob.
  const unsigned char* exponent = blob + kPublicKeyBlobHeaderBytes;
  const unsigned char* modulus = exponent + kPublicKeyExponentBytes;
  // The constants can stand for the key's lengths because the loop above has already required the
  // header to state the same numbers.
  if (!platform::VerifyRsaPkcs1Sha256(exponent, kPublicKeyExponentBytes, modulus,
                                      kPublicKeyModulusBytes, digest.data(), digest.size(),
                                      signature.data(), signature.size())) {
    Refuse([&] { return "the signature does not verify with " + std::string(key_name); });
    return false;
  }
  return true;
}

// Holds the one order that every loading function shares: read both files, verify, then parse.
// Only verify differs between them, and manifest is not touched until it has accepted.
template <typename Verify>
bool LoadAndVerify(const std::string& manifest_path, const std::string& signature_path,
                   Manifest& manifest, Verify&& verify) {
  // ReadWholeFile gives its own reasons (missing, a symbolic link, too large).
  ByteBuffer text;
  if (!ReadWholeFile(manifest_path, text, kMaxManifestBytes)) return false;
  ByteBuffer signature;
  if (!ReadWholeFile(signature_path, signature, kSignatureBytes)) return false;
  // The buffer verified here is the one parsed below, so a change to the file on disk after the
  // read cannot put unsigned text before the parser.
  if (!verify(text, signature)) return false;
  if (!ParseManifest(text, manifest)) {
    Refuse([&] { return manifest_path + " is correctly signed but is not a valid manifest"; });
    return false;
  }
  return true;
}

// These names are spliced into refusals both as subject ("the public key is 280 bytes") and as
// object ("does not verify with the public key"), so they must read well in either place.
constexpr char kEmbeddedKey[] = "the embedded key";
constexpr char kGivenKey[] = "the public key";

}  // namespace

bool VerifyManifestSignatureWithKey(const unsigned char* blob, size_t blob_bytes,
                                    const ByteBuffer& manifest, const ByteBuffer& signature) {
  // VerifyWithBlob dereferences blob unconditionally, so null has to stop here.
  if (blob == nullptr) return false;
  // The key's length is judged first, so when both lengths are wrong only the key is named.
  if (!HasBlobLength(blob_bytes, kGivenKey) || !HasSignatureLength(signature)) return false;
  return VerifyWithBlob(blob, manifest, signature, kGivenKey);
}

bool VerifyManifestSignature(const ByteBuffer& manifest, const ByteBuffer& signature) {
  const platform::ResourceEntry* resource =
      platform::FindEmbeddedResource(platform::kResourceTypeRcdata, kPublicKeyResourceId);
  if (resource == nullptr) {
    Refuse("the embedded key (RCDATA resource 101) is missing");
    return false;
  }
  if (!HasBlobLength(platform::SizeofResource(resource), kEmbeddedKey)) return false;
  // The signature's length is settled before the key's bytes are touched.
  if (!HasSignatureLength(signature)) return false;
  const unsigned char* blob = platform::LockResource(resource);
  if (blob == nullptr) {
    Refuse("the embedded key cannot be loaded");
    return false;
  }
  return VerifyWithBlob(blob, manifest, signature, kEmbeddedKey);
}

bool LoadSignedManifest(const std::string& manifest_path, const std::string& signature_path,
                        Manifest& manifest) {
  return LoadAndVerify(manifest_path, signature_path, manifest,
                       [](const ByteBuffer& text, const ByteBuffer& signature) {
                         return VerifyManifestSignature(text, signature);
                       });
}

bool LoadSignedManifestWithKey(const unsigned char* blob, size_t blob_bytes,
                               const std::string& manifest_path, const std::string& signature_path,
                               Manifest& manifest) {
  // Capturing by reference is enough, as verify is called before LoadAndVerify returns and is not
  // kept.
  return LoadAndVerify(manifest_path, signature_path, manifest,
                       [&](const ByteBuffer& text, const ByteBuffer& signature) {
                         return VerifyManifestSignatureWithKey(blob, blob_bytes, text, signature);
                       });
}

bool LoadManifestVerifiedBy(const std::string& manifest_path, const std::string& signature_path,
                            Manifest& manifest, const ManifestSignatureCheck& verify) {
  // No signature length is checked on this route before verify runs, so a caller's verify must
  // settle that itself.
  return LoadAndVerify(manifest_path, signature_path, manifest, verify);
}

}  // namespace vornix
