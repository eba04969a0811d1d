#ifndef VORNIX_MANIFEST_VERSION_CHECK_H_
#define VORNIX_MANIFEST_VERSION_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/install_files.h"
#include "manifest/manifest.h"
#include "manifest/trust.h"
#include "platform/unique_handle.h"

namespace vornix {

inline constexpr uint64_t kBaselineSequence = 1;
// The number of decimal digits of 2^64 - 1.
inline constexpr size_t kMaxVersionNameLength = 20;

// Whether the version may run, under the trust policy of this program for the install (see
// LoadTrustPolicy): the baseline by the presence of its game client alone, every
// other version by its signed manifest and the size and digest of every listed file. The files
// are hashed by up to one thread per CPU the process may run on (at most 16, never more than the
// files), and by up to 16 when there are several and the files come from the disk, with the
// single thread's answer and reasons. A thread that cannot start, or too little
// memory for several, leaves the work to fewer threads; memory that runs out while hashing ends
// the check with std::bad_alloc, as it does on one thread.
bool VerifyVersion(const std::string& root, uint64_t sequence);
// VerifyVersion that keeps the launcher open: when a signed version passes, launcher holds the
// descriptor of the launcher.exe whose bytes matched the manifest, so that the very file that
// was checked can be started (see SpawnProcess). The baseline, which is never hashed, and a
// version that fails leave it empty.
bool VerifyVersion(const std::string& root, uint64_t sequence,
                   platform::UniqueFileHandle& launcher);

// The highest sequence of a version directory whose manifest is correctly signed and names that
// sequence (listed files are not checked); at least 1.
uint64_t FindHighestVerifiedVersion(const std::string& root);

// The non-baseline check of VerifyVersion for a version directory anywhere (a staging directory
// not yet under versions/), under the trust policy of the directory that holds it (the install
// root, where staging directories belong): the signed manifest must name sequence and every
// listed file must match its size and digest. No baseline shortcut.
bool VerifyVersionDirectory(const std::string& version_directory, uint64_t sequence);

// The signed manifest of a version directory anywhere names sequence, judged as
// VerifyVersionDirectory judges it; the listed files are not looked at.
bool ManifestNamesSequence(const std::string& version_directory, uint64_t sequence);

// The non-baseline check of VerifyVersion against a key blob the caller holds (see
// VerifyManifestSignatureWithKey) and an explicit version directory: the signed manifest must
// name sequence and every listed file must match its size and digest. No baseline shortcut.
bool VerifyVersionDirectory(const std::string& version_directory, uint64_t sequence,
                            const unsigned char* blob, size_t blob_bytes);

// VerifyVersion with signatures checked against a key blob the caller holds, so that a support
// tool can judge an install signed with another key exactly as a bootstrap built with that key
// would.
bool VerifyVersionWithKey(const std::string& root, uint64_t sequence, const unsigned char* blob,
                          size_t blob_bytes);

// VerifyVersion and FindHighestVerifiedVersion under a policy the caller loaded: a support tool
// that judges with other keys, or once for several versions. When a signed version passes,
// *signer (if given) is the key whose signature counted.
bool VerifyVersionWithPolicy(const std::string& root, uint64_t sequence, const TrustPolicy& policy,
                             ManifestSigner* signer = nullptr);
// VerifyVersion keeping the launcher open, under the install's policy as read once for a start:
// the policy is read only when a signed version is judged.
bool VerifyVersion(const std::string& root, uint64_t sequence, InstallTrustPolicy& policy,
                   platform::UniqueFileHandle& launcher);
uint64_t FindHighestVerifiedVersionWithPolicy(const std::string& root, const TrustPolicy& policy);
// VerifyVersionDirectory under a policy.
bool VerifyVersionDirectoryWithPolicy(const std::string& version_directory, uint64_t sequence,
                                      const TrustPolicy& policy);

// How many threads VerifyVersion hashes a version of this many listed files with when they are
// in the page cache, and, when there are several, how many once the first file it opens is not.
size_t VerifyWorkerCount(size_t files);
size_t VerifyDiskWorkerCount(size_t files);

// Tests choose how many threads hash the listed files (still never more than the files); 0 goes
// back to one per available CPU. from_disk takes every check's first file as not in the page
// cache, so that a check with several threads grows to VerifyDiskWorkerCount.
void SetVerifyWorkerCountForTesting(size_t count, bool from_disk = false);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_VERSION_CHECK_H_
