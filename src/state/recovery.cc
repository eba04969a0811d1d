#include "state/recovery.h"

#include "base/refusal.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/file.h"
#include "state/state_save.h"

namespace vornix {
namespace {

template <typename FindHighest>
bool RebuildStateWith(const std::string& root, StateRecord& record, FindHighest&& find_highest) {
  if (!BaselineInstalled(root)) return false;

  if (!ReadStateFile(JoinPath(root, kStateBackupFile), record)) record = StateRecord{};

  if (record.pending != 0) {
    record.bad = record.pending;
    record.pending = 0;
    record.attempts = 0;
  }

  const uint64_t highest = find_highest(root);
  if (highest > record.highest) record.highest = highest;

  return true;
}

}  // namespace

bool BaselineInstalled(const std::string& root) {
  const std::string baseline = VersionDirectory(root, kBaselineSequence);
  for (const char* name : kBaselineFiles) {
    if (!platform::PathExists(JoinPath(baseline, name))) {
      Refuse([&] { return std::string("baseline file versions/1/") + name + " is missing"; });
      return false;
    }
  }
  return true;
}

bool LoadOrRecoverState(const std::string& root, StateRecord& record) {
  InstallTrustPolicy policy(root);
  return LoadOrRecoverState(root, record, policy);
}

bool LoadOrRecoverState(const std::string& root, StateRecord& record, InstallTrustPolicy& policy) {
  if (LoadState(root, record)) return true;
  const bool rebuilt = RebuildStateWith(root, record, [&](const std::string& scanned_root) {
    return FindHighestVerifiedVersionWithPolicy(scanned_root, policy.Get());
  });
  return rebuilt && SaveState(root, record);
}

bool RebuildState(const std::string& root, StateRecord& record) {
  return RebuildStateWith(root, record, FindHighestVerifiedVersion);
}

bool RebuildStateWithPolicy(const std::string& root, StateRecord& record,
                            const TrustPolicy& policy) {
  return RebuildStateWith(root, record, [&](const std::string& scanned_root) {
    return FindHighestVerifiedVersionWithPolicy(scanned_root, policy);
  });
}

}  // namespace vornix
