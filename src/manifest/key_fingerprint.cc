// Fingerprints of blobs, of the embedded key, and of the blobs found in an image by their header.

#include "manifest/key_fingerprint.h"

#include <algorithm>

#include "build_info.h"
#include "fs/hex.h"
#include "fs/sha256.h"
#include "manifest/signed_manifest.h"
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
  constexpr auto kHeader = PublicKeyBlobHeaderBytes();
  std::vector<std::string> fingerprints;
  auto at = image.begin();
  while ((at = std::search(at, image.end(), kHeader.begin(), kHeader.end())) != image.end()) {
    // A later header would have even fewer bytes after it, so the search can end here.
    if (static_cast<size_t>(image.end() - at) < kPublicKeyBlobBytes) break;
    const std::string fingerprint = KeyFingerprint(&*at, kPublicKeyBlobBytes);
    if (!fingerprint.empty() &&
        std::find(fingerprints.begin(), fingerprints.end(), fingerprint) == fingerprints.end()) {
      fingerprints.push_back(fingerprint);
    }
    // One byte on, not a whole blob, so a header that begins inside a chance match is still found.
    ++at;
  }
  return fingerprints;
}

bool IsDevelopmentKeyFingerprint(const std::string& fingerprint) {
  return fingerprint == kDevelopmentKeyFingerprint;
}

}  // namespace vornix
