#include "manifest/version_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/listed_file.h"
#include "manifest/parallel_check.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "platform/cpu.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_text.h"

namespace vornix {
namespace {

// More threads than this stop paying: the disk's queue and the memory bus are full long before.
// It is also the count for files read from the disk, whatever the CPUs: a thread then mostly
// waits for its read, and more reads at once keep the disk's queue full (2000 files of 512 KiB
// from a cold cache on 4 CPUs: 1.05 s with 4 threads, 0.51 s with 16).
constexpr size_t kMaxVerifyWorkers = 16;

// 0: the rule of VerifyWorkerCount.
size_t g_worker_count_for_testing = 0;
bool g_from_disk_for_testing = false;

// One thread, in manifest order, stopping at the first file that fails.
bool ListedFilesMatchInOrder(const std::string& version_directory, const Manifest& manifest,
                             platform::UniqueFileHandle* launcher) {
  for (const ManifestEntry& entry : manifest.entries) {
    std::string disk_path = EntryDiskPath(version_directory, entry);
    std::string hex;
    // Sha256FileHex has already said why: missing, a symbolic link, the size, a change.
    if (!Sha256FileHex(disk_path, entry.size, hex, KeptFor(entry, launcher))) return false;
    if (!DigestMatches(entry, hex)) return false;
  }
  return true;
}

bool HashListedFiles(const std::string& version_directory, const Manifest& manifest,
                     platform::UniqueFileHandle* launcher) {
  size_t workers = VerifyWorkerCount(manifest.entries.size());
  if (workers > 1) {
    std::optional<bool> matched = ListedFilesMatchInParallel(
        version_directory, manifest, launcher, workers,
        VerifyDiskWorkerCount(manifest.entries.size()), g_from_disk_for_testing);
    if (matched.has_value()) return *matched;
  }
  return ListedFilesMatchInOrder(version_directory, manifest, launcher);
}

bool ListedFilesMatch(const std::string& version_directory, const Manifest& manifest,
                      platform::UniqueFileHandle* launcher) {
  const bool matched = HashListedFiles(version_directory, manifest, launcher);
  // A version that fails hands over no launcher, even when launcher.exe itself matched.
  if (!matched && launcher != nullptr) launcher->Reset();
  return matched;
}

// The version directory's signed manifest, loaded with load, which must name sequence.
template <typename Load>
bool LoadManifestNaming(const std::string& version_directory, uint64_t sequence, Load&& load,
                        Manifest& manifest) {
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
  return true;
}

template <typename Load>
bool VerifySignedVersion(const std::string& version_directory, uint64_t sequence, Load&& load,
                         platform::UniqueFileHandle* launcher = nullptr) {
  Manifest manifest;
  return LoadManifestNaming(version_directory, sequence, load, manifest) &&
         ListedFilesMatch(version_directory, manifest, launcher);
}

// A version directory's name read as a decimal number, leading zeros allowed; false for anything
// that is not 1 to 20 digits or does not fit in 64 bits.
bool ReadVersionName(const std::string& name, uint64_t& value) {
  return name.size() <= kMaxVersionNameLength &&
         ReadDecimal(name, UINT64_MAX, LeadingZeros::kAllowed, value) == DecimalForm::kNumber;
}

// The baseline runs on the presence of its game client alone; every other version on its signed
// manifest, loaded with load.
template <typename Load>
bool VerifyVersionWith(const std::string& root, uint64_t sequence, Load&& load,
                       platform::UniqueFileHandle* launcher = nullptr) {
  if (sequence == kBaselineSequence) {
    std::string presence_file = JoinPath(VersionDirectory(root, sequence), kGameClientFile);
    if (platform::PathExists(presence_file)) return true;
    Refuse([&] { return presence_file + " is missing"; });
    return false;
  }
  return VerifySignedVersion(VersionDirectory(root, sequence), sequence, load, launcher);
}

template <typename Load>
uint64_t FindHighestVerifiedVersionWith(const std::string& root, Load&& load) {
  uint64_t best = kBaselineSequence;
  std::string versions_directory = JoinPath(root, kVersionsDirectoryName);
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

// LoadTrustedManifest bound to one policy, telling signer (if given) whose signature counted.
auto LoaderWithPolicy(const TrustPolicy& policy, ManifestSigner* signer = nullptr) {
  return [&policy, signer](const std::string& manifest_path, const std::string& signature_path,
                           Manifest& manifest) {
    return LoadTrustedManifest(policy, manifest_path, signature_path, manifest, signer);
  };
}

// The directory that holds directory: its path without the last name and the separators before
// it ("." for a bare name).
std::string ParentDirectory(const std::string& directory) {
  size_t end = directory.size();
  while (end > 1 && platform::IsPathSeparator(directory[end - 1])) --end;
  size_t cut = end;
  while (cut > 0 && !platform::IsPathSeparator(directory[cut - 1])) --cut;
  if (cut == 0) return ".";
  size_t parent_end = cut - 1;
  while (parent_end > 0 && platform::IsPathSeparator(directory[parent_end - 1])) --parent_end;
  return directory.substr(0, parent_end == 0 ? 1 : parent_end);
}

// The install root a staged version lies in, where the updater's contract puts it: the install's
// staging place <root>/staging/<n>, or a directory right in the root. The versions staged there
// are judged under that install's trust statement, as they will be once moved into versions/.
std::string StagingRoot(const std::string& directory) {
  const std::string parent = ParentDirectory(directory);
  size_t name = parent.size();
  while (name > 0 && !platform::IsPathSeparator(parent[name - 1])) --name;
  return parent.compare(name, std::string::npos, kStagingDirectoryName) == 0
             ? ParentDirectory(parent)
             : parent;
}

}  // namespace

bool VerifyVersion(const std::string& root, uint64_t sequence) {
  // The baseline is judged without a manifest, so the statement is not even read for it.
  if (sequence == kBaselineSequence) return VerifyVersionWith(root, sequence, LoadSignedManifest);
  return VerifyVersionWithPolicy(root, sequence, LoadTrustPolicy(root));
}

bool VerifyVersionWithPolicy(const std::string& root, uint64_t sequence, const TrustPolicy& policy,
                             ManifestSigner* signer) {
  return VerifyVersionWith(root, sequence, LoaderWithPolicy(policy, signer));
}

bool VerifyVersion(const std::string& root, uint64_t sequence,
                   platform::UniqueFileHandle& launcher) {
  InstallTrustPolicy policy(root);
  return VerifyVersion(root, sequence, policy, launcher);
}

bool VerifyVersion(const std::string& root, uint64_t sequence, InstallTrustPolicy& policy,
                   platform::UniqueFileHandle& launcher) {
  launcher.Reset();
  if (sequence == kBaselineSequence) {
    return VerifyVersionWith(root, sequence, LoadSignedManifest, &launcher);
  }
  return VerifyVersionWith(root, sequence, LoaderWithPolicy(policy.Get()), &launcher);
}

bool VerifyVersionDirectory(const std::string& version_directory, uint64_t sequence) {
  const TrustPolicy policy = LoadTrustPolicy(StagingRoot(version_directory));
  return VerifySignedVersion(version_directory, sequence, LoaderWithPolicy(policy));
}

bool ManifestNamesSequence(const std::string& version_directory, uint64_t sequence) {
  const TrustPolicy policy = LoadTrustPolicy(StagingRoot(version_directory));
  Manifest manifest;
  return LoadManifestNaming(version_directory, sequence, LoaderWithPolicy(policy), manifest);
}

bool VerifyVersionDirectory(const std::string& version_directory, uint64_t sequence,
                            const unsigned char* blob, size_t blob_bytes) {
  return VerifySignedVersion(version_directory, sequence, LoaderWithKey(blob, blob_bytes));
}

bool VerifyVersionDirectoryWithPolicy(const std::string& version_directory, uint64_t sequence,
                                      const TrustPolicy& policy) {
  return VerifySignedVersion(version_directory, sequence, LoaderWithPolicy(policy));
}

bool VerifyVersionWithKey(const std::string& root, uint64_t sequence, const unsigned char* blob,
                          size_t blob_bytes) {
  return VerifyVersionWith(root, sequence, LoaderWithKey(blob, blob_bytes));
}

void SetVerifyWorkerCountForTesting(size_t count, bool from_disk) {
  g_worker_count_for_testing = count;
  g_from_disk_for_testing = from_disk;
}

size_t VerifyWorkerCount(size_t files) {
  size_t workers = g_worker_count_for_testing;
  if (workers == 0) workers = std::min(platform::AvailableCpuCount(), kMaxVerifyWorkers);
  return std::min(workers, files);
}

size_t VerifyDiskWorkerCount(size_t files) { return std::min(kMaxVerifyWorkers, files); }

uint64_t FindHighestVerifiedVersion(const std::string& root) {
  return FindHighestVerifiedVersionWithPolicy(root, LoadTrustPolicy(root));
}

uint64_t FindHighestVerifiedVersionWithPolicy(const std::string& root, const TrustPolicy& policy) {
  return FindHighestVerifiedVersionWith(root, LoaderWithPolicy(policy));
}

}  // namespace vornix
