#include "manifest/key_fingerprint.h"

#include <algorithm>

#include "build_info.h"
#include "fs/hex.h"
#include "fs/sha256.h"
#include "manifest/key_blob.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "platform/resource.h"

namespace vornix {

std::string KeyFingerprint(const uint8_t* blob, size_t size) {
  Sha256Digest digest;
  if (!Sha256Buffer(blob, size, digest)) return {};
  std::string hex;
  AppendLowercaseHex(digest.data(), digest.size(), hex);
  return hex;
}

std::string EmbeddedKeyFingerprint() {
  const platform::ResourceEntry* resource =
      platform::FindEmbeddedResource(platform::kResourceTypeRcdata, kPublicKeyResourceId);
  if (resource == nullptr) return {};
  return KeyFingerprint(platform::LockResource(resource), platform::SizeofResource(resource));
}

std::vector<std::string> KeyFingerprintsInImage(const ByteBuffer& image) {
  ByteBuffer header;
  for (uint32_t field : {kRsaPublicMagic, kPublicKeyBitLength, kPublicKeyExponentBytes,
                         kPublicKeyModulusBytes, 0u, 0u}) {
    for (int shift = 0; shift < 32; shift += 8)
      header.push_back(static_cast<uint8_t>(field >> shift));
  }
  std::vector<std::string> fingerprints;
  auto at = image.begin();
  while ((at = std::search(at, image.end(), header.begin(), header.end())) != image.end()) {
    if (static_cast<size_t>(image.end() - at) < kPublicKeyBlobBytes) break;
    const std::string fingerprint = KeyFingerprint(&*at, kPublicKeyBlobBytes);
    if (!fingerprint.empty() &&
        std::find(fingerprints.begin(), fingerprints.end(), fingerprint) == fingerprints.end()) {
      fingerprints.push_back(fingerprint);
    }
    ++at;
  }
  return fingerprints;
}

bool IsDevelopmentKeyFingerprint(const std::string& fingerprint) {
  return fingerprint == kDevelopmentKeyFingerprint;
}

std::string ToolVersionText(const std::string& tool_name) {
  std::string text = tool_name + " " + kProjectVersion + "\n";
  const std::string fingerprint = EmbeddedKeyFingerprint();
  if (fingerprint.empty()) return text + "embedded key: none\n";
  text += "embedded key: " + fingerprint;
  if (IsDevelopmentKeyFingerprint(fingerprint)) text += " (development key: not for players)";
  text += "\n";
  // Only a build with a root key says so: one without prints what it always printed.
  size_t root_bytes = 0;
  if (const unsigned char* root = EmbeddedRootKey(root_bytes); root != nullptr) {
    text += "root key: " + KeyFingerprint(root, root_bytes) + "\n";
  }
  return text;
}

}  // namespace vornix
