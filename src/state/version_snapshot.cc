/*
 * Ties a costly check of a version directory to a cheap one that can be repeated later. The
 * snapshot is filled before the verify step runs, and everything in it is compared with the disk
 * again afterwards, so a success means nothing compared had moved in between. The later check
 * reads the manifest pair, judges it under a policy and stamps the listed files, without hashing
 * their contents. Both entry points that verify share one template and differ in the directory,
 * the policy source and the verify call. A snapshot is fit for use only after the call that filled
 * it returned true.
 */
#include "state/version_snapshot.h"

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/listed_file.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "manifest/version_check.h"
#include "platform/path_text.h"

namespace vornix {
namespace {

bool ReadManifestBytes(const std::string& directory, ByteBuffer& manifest, ByteBuffer& signature) {
  return ReadWholeFile(JoinPath(directory, kManifestFile), manifest, kMaxManifestBytes) &&
         ReadWholeFile(JoinPath(directory, kSignatureFile), signature, kSignatureBytes + 1);
}

// The manifest of directory as policy judges it, which must name sequence.
bool LoadNaming(const TrustPolicy& policy, const std::string& directory, uint64_t sequence,
                Manifest& manifest) {
  if (!LoadTrustedManifest(policy, JoinPath(directory, kManifestFile),
                           JoinPath(directory, kSignatureFile), manifest)) {
    return false;
  }
  // A manifest that passes the policy can still belong to another version: one with sequence 6
  // found in the directory for 7 is refused here.
  if (manifest.sequence == sequence) return true;
  Refuse([&] { return "the manifest of " + directory + " does not name " + DecimalU64(sequence); });
  return false;
}

bool StampListed(const std::string& directory, const Manifest& manifest,
                 std::vector<std::pair<std::string, platform::FileStamp>>& files) {
  // The list follows the order of manifest.entries, so two stampings of one manifest compare
  // position by position. After a failure it holds just the files stamped before the one that
  // would not open.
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

bool SnapshotHoldsIn(const std::string& directory, uint64_t sequence, const TrustPolicy& policy,
                     const VersionSnapshot& snapshot) {
  ByteBuffer manifest_bytes;
  ByteBuffer signature_bytes;
  Manifest manifest;
  // The byte comparison comes first, so a changed manifest is refused before its entries are used
  // to choose which files to stamp.
  if (!ReadManifestBytes(directory, manifest_bytes, signature_bytes) ||
      manifest_bytes != snapshot.manifest || signature_bytes != snapshot.signature) {
    Refuse([&] { return "the manifest of " + directory + " changed since it was checked"; });
    return false;
  }
  if (!LoadNaming(policy, directory, sequence, manifest)) return false;
  std::vector<std::pair<std::string, platform::FileStamp>> files;
  if (!StampListed(directory, manifest, files) || files != snapshot.files) {
    Refuse([&] { return "a file of " + directory + " changed since it was checked"; });
    return false;
  }
  return true;
}

// Runs verify between two stampings of directory's listed files, which must match, so that the
// snapshot is of the bytes verify hashed; policy() gives the trust policy each time it is asked.
template <typename Policy, typename Verify>
bool SnapshotAround(const std::string& directory, uint64_t sequence, const Policy& policy,
                    const Verify& verify, VersionSnapshot& snapshot) {
  Manifest manifest;
  // These reads write straight into the caller's snapshot, so a failure from here on leaves it
  // partly or wholly filled.
  if (!ReadManifestBytes(directory, snapshot.manifest, snapshot.signature) ||
      !LoadNaming(policy(), directory, sequence, manifest) ||
      !StampListed(directory, manifest, snapshot.files)) {
    return false;
  }
  if (!verify()) return false;
  VersionSnapshot after;
  // The bytes read before the verify step are carried over, so SnapshotHoldsIn compares the
  // manifest on disk now with those and not with a fresh read.
  after.manifest = snapshot.manifest;
  after.signature = snapshot.signature;
  // SnapshotHoldsIn stamps the files once more against after.files, and the last comparison links
  // after.files to the stamps from before the verify step. policy() is asked again, so the
  // manifest must also pass under what it gives now.
  if (!StampListed(directory, manifest, after.files) ||
      !SnapshotHoldsIn(directory, sequence, policy(), after) || after.files != snapshot.files) {
    Refuse([&] { return directory + " changed while it was checked"; });
    return false;
  }
  return true;
}

}  // namespace

bool VerifyVersionWithSnapshot(const std::string& root, uint64_t sequence,
                               VersionSnapshot& snapshot) {
  // The policy is loaded from root at each call, so a change to it during the hashing counts in
  // the closing check.
  return SnapshotAround(
      VersionDirectory(root, sequence), sequence, [&] { return LoadTrustPolicy(root); },
      [&] { return VerifyVersion(root, sequence); }, snapshot);
}

bool VerifyVersionDirectoryWithSnapshot(const std::string& directory, uint64_t sequence,
                                        const TrustPolicy& policy, VersionSnapshot& snapshot) {
  // The explicit return type hands out the caller's policy by reference; without it the lambda
  // would return a copy each time.
  return SnapshotAround(
      directory, sequence, [&]() -> const TrustPolicy& { return policy; },
      [&] { return VerifyVersionDirectoryWithPolicy(directory, sequence, policy); }, snapshot);
}

bool VersionSnapshotHolds(const std::string& root, uint64_t sequence,
                          const VersionSnapshot& snapshot) {
  return SnapshotHoldsIn(VersionDirectory(root, sequence), sequence, LoadTrustPolicy(root),
                         snapshot);
}

bool MoveVersionSnapshot(const std::string& from, const std::string& to,
                         VersionSnapshot& snapshot) {
  for (auto& [path, stamp] : snapshot.files) {
    // The size test comes first so that path[from.size()] is a character of the path. The
    // separator test keeps /a/v1 from matching /a/v10/f, and it also means from must not end in a
    // separator itself.
    if (path.size() <= from.size() || path.compare(0, from.size(), from) != 0 ||
        path[from.size()] != platform::PathSeparator()) {
      // Entries before this one already carry the new prefix, so after false the snapshot must be
      // dropped.
      return false;
    }
    path.replace(0, from.size(), to);
  }
  return true;
}

}  // namespace vornix
