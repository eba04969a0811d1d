#ifndef VORNIX_STATE_VERSION_SNAPSHOT_H_
#define VORNIX_STATE_VERSION_SNAPSHOT_H_

// A version's snapshot: what shows cheaply, under the state lock, that a version hashed before the
// lock was taken is still the one hashed, so that a promote does not hash a large version while it
// holds the lock.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_io.h"
#include "manifest/trust.h"
#include "platform/file.h"

namespace vornix {

// What shows that a version directory is still the one that was hashed: the exact bytes of its
// manifest and signature, and each listed file's stamp (size, modification and change times).
// A write, a truncation or a file renamed into place changes a stamp, so a check under the state
// lock compares stamps instead of hashing the whole version again.
struct VersionSnapshot {
  ByteBuffer manifest;
  ByteBuffer signature;
  std::vector<std::pair<std::string, platform::FileStamp>> files;
};

// VerifyVersion of a version other than the baseline, taking the snapshot: every listed file's
// stamp is taken before the hash and must be the same after it, and the manifest read for the
// check must be the one read before it, so that the snapshot is of the bytes that were hashed.
// Takes no lock: the caller hashes before it takes the state lock.
bool VerifyVersionWithSnapshot(const std::string& root, uint64_t sequence,
                               VersionSnapshot& snapshot);

// The same of a version directory outside versions/ (the updater's staged tree), judged under
// policy as VerifyVersionDirectoryWithPolicy judges it.
bool VerifyVersionDirectoryWithSnapshot(const std::string& directory, uint64_t sequence,
                                        const TrustPolicy& policy, VersionSnapshot& snapshot);

// Whether the version is still as snapshot shows, cheaply: the manifest and its signature are
// the same bytes and still pass under the install's trust policy as it reads now (a statement
// installed since may have capped the key), and every listed file has the same stamp. A refusal
// says what changed.
bool VersionSnapshotHolds(const std::string& root, uint64_t sequence,
                          const VersionSnapshot& snapshot);

// Makes a snapshot taken of the tree at from one of the same tree renamed whole to to: a
// rename of the directory keeps every file's identity and times. False when a listed path is
// not below from.
bool MoveVersionSnapshot(const std::string& from, const std::string& to, VersionSnapshot& snapshot);

}  // namespace vornix

#endif  // VORNIX_STATE_VERSION_SNAPSHOT_H_
