#include "state/version_snapshot.h"

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "manifest/version_check.h"

namespace vornix {
namespace {

bool ReadManifestBytes(const std::string& directory, ByteBuffer& manifest, ByteBuffer& signature) {
  return ReadWholeFile(JoinPath(directory, kManifestFile), manifest, kMaxManifestBytes) &&
         ReadWholeFile(JoinPath(directory, kSignatureFile), signature, kSignatureBytes + 1);
}

// The manifest as the install's policy judges it now, which must name sequence.
bool LoadNaming(const std::string& root, const std::string& directory, uint64_t sequence,
                Manifest& manifest) {
  if (!LoadTrustedManifest(LoadTrustPolicy(root), JoinPath(directory, kManifestFile),
                           JoinPath(directory, kSignatureFile), manifest)) {
    return false;
  }
  if (manifest.sequence == sequence) return true;
  Refuse([&] { return "the manifest of " + directory + " does not name " + DecimalU64(sequence); });
  return false;
}

bool StampListed(const std::string& directory, const Manifest& manifest,
                 std::vector<std::pair<std::string, platform::FileStamp>>& files) {
  files.clear();
  for (const ManifestEntry& entry : manifest.entries) {
    const std::string path = EntryDiskPath(directory, entry);
    platform::UniqueFileHandle fd;
    platform::FileStamp stamp;
    if (platform::OpenForReading(path, fd, stamp) != platform::OpenResult::kOpened) {
      Refuse([&] { return path + " cannot be opened"; });
      return false;
    }
    files.emplace_back(path, stamp);
  }
  return true;
}

}  // namespace

bool VerifyVersionWithSnapshot(const std::string& root, uint64_t sequence,
                               VersionSnapshot& snapshot) {
  const std::string directory = VersionDirectory(root, sequence);
  Manifest manifest;
  if (!ReadManifestBytes(directory, snapshot.manifest, snapshot.signature) ||
      !LoadNaming(root, directory, sequence, manifest) ||
      !StampListed(directory, manifest, snapshot.files)) {
    return false;
  }
  if (!VerifyVersion(root, sequence)) return false;
  VersionSnapshot after;
  after.manifest = snapshot.manifest;
  after.signature = snapshot.signature;
  if (!StampListed(directory, manifest, after.files) ||
      !VersionSnapshotHolds(root, sequence, after) || after.files != snapshot.files) {
    Refuse([&] { return directory + " changed while it was checked"; });
    return false;
  }
  return true;
}

bool VersionSnapshotHolds(const std::string& root, uint64_t sequence,
                          const VersionSnapshot& snapshot) {
  const std::string directory = VersionDirectory(root, sequence);
  ByteBuffer manifest_bytes;
  ByteBuffer signature_bytes;
  Manifest manifest;
  if (!ReadManifestBytes(directory, manifest_bytes, signature_bytes) ||
      manifest_bytes != snapshot.manifest || signature_bytes != snapshot.signature) {
    Refuse([&] { return "the manifest of " + directory + " changed since it was checked"; });
    return false;
  }
  if (!LoadNaming(root, directory, sequence, manifest)) return false;
  std::vector<std::pair<std::string, platform::FileStamp>> files;
  if (!StampListed(directory, manifest, files) || files != snapshot.files) {
    Refuse([&] { return "a file of " + directory + " changed since it was checked"; });
    return false;
  }
  return true;
}

}  // namespace vornix
