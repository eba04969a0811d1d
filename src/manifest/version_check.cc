#include "manifest/version_check.h"

#include <vector>

#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/signed_manifest.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/refusal.h"

namespace vornix {
namespace {

constexpr char kBaselinePresenceFile[] = "vornix.tarnwick.exe";
constexpr char kManifestFile[] = "manifest.txt";
constexpr char kSignatureFile[] = "manifest.sig";

bool ListedFilesMatch(const std::string& version_directory, const Manifest& manifest) {
  for (const ManifestEntry& entry : manifest.entries) {
    std::string disk_path = EntryDiskPath(version_directory, entry);
    std::string hex;
    // Sha256FileHex has already said why: missing, a symbolic link, the size, a change.
    if (!Sha256FileHex(disk_path, entry.size, hex)) return false;
    if (hex != entry.sha256) {
      Refuse([&] { return entry.path + ": digest does not match"; });
      return false;
    }
  }
  return true;
}

template <typename Load>
bool VerifySignedVersion(const std::string& version_directory, uint64_t sequence, Load&& load) {
  Manifest manifest;
  if (!load(JoinPath(version_directory, kManifestFile), JoinPath(version_directory, kSignatureFile),
            manifest)) {
    return false;
  }
  if (manifest.sequence != sequence) {
    Refuse([&] {
      return "manifest names sequence " + DecimalU64(manifest.sequence) + ", not " +
             DecimalU64(sequence);
    });
    return false;
  }
  return ListedFilesMatch(version_directory, manifest);
}

// A version directory's name read as a decimal number, leading zeros allowed; false for anything
// that is not 1 to 20 digits or does not fit in 64 bits.
bool ReadVersionName(const std::string& name, uint64_t& value) {
  if (name.empty() || name.size() > kMaxVersionNameLength) return false;
  uint64_t result = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// The baseline runs on the presence of its game client alone; every other version on its signed
// manifest, loaded with load.
template <typename Load>
bool VerifyVersionWith(const std::string& root, uint64_t sequence, Load&& load) {
  if (sequence == kBaselineSequence) {
    std::string presence_file = JoinPath(VersionDirectory(root, sequence), kBaselinePresenceFile);
    if (platform::PathExists(presence_file)) return true;
    Refuse([&] { return presence_file + " is missing"; });
    return false;
  }
  return VerifySignedVersion(VersionDirectory(root, sequence), sequence, load);
}

template <typename Load>
uint64_t FindHighestVerifiedVersionWith(const std::string& root, Load&& load) {
  uint64_t best = kBaselineSequence;
  std::string versions_directory = JoinPath(root, "versions");
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(versions_directory, entries)) return best;
  for (const platform::DirectoryEntry& entry : entries) {
    if (!entry.is_directory) continue;
    uint64_t value = 0;
    if (!ReadVersionName(entry.name, value) || value <= best) continue;
    // The name exactly as found: 007 is read from 007, never from 7.
    std::string version_directory = JoinPath(versions_directory, entry.name);
    Manifest manifest;
    if (load(JoinPath(version_directory, kManifestFile),
             JoinPath(version_directory, kSignatureFile), manifest) &&
        manifest.sequence == value) {
      best = value;
    }
  }
  return best;
}

// LoadSignedManifestWithKey bound to one key blob.
auto LoaderWithKey(const unsigned char* blob, size_t blob_bytes) {
  return [blob, blob_bytes](const std::string& manifest_path, const std::string& signature_path,
                            Manifest& manifest) {
    return LoadSignedManifestWithKey(blob, blob_bytes, manifest_path, signature_path, manifest);
  };
}

}  // namespace

std::string EntryDiskPath(const std::string& version_directory, const ManifestEntry& entry) {
  return JoinPath(version_directory, platform::EntryPathOnDisk(entry.path));
}

bool VerifyVersion(const std::string& root, uint64_t sequence) {
  return VerifyVersionWith(root, sequence, LoadSignedManifest);
}

bool VerifyVersionDirectory(const std::string& version_directory, uint64_t sequence,
                            const unsigned char* blob, size_t blob_bytes) {
  return VerifySignedVersion(version_directory, sequence, LoaderWithKey(blob, blob_bytes));
}

bool VerifyVersionWithKey(const std::string& root, uint64_t sequence, const unsigned char* blob,
                          size_t blob_bytes) {
  return VerifyVersionWith(root, sequence, LoaderWithKey(blob, blob_bytes));
}

uint64_t FindHighestVerifiedVersion(const std::string& root) {
  return FindHighestVerifiedVersionWith(root, LoadSignedManifest);
}

uint64_t FindHighestVerifiedVersionWithKey(const std::string& root, const unsigned char* blob,
                                           size_t blob_bytes) {
  return FindHighestVerifiedVersionWith(root, LoaderWithKey(blob, blob_bytes));
}

}  // namespace vornix
