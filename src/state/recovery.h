#ifndef VORNIX_STATE_RECOVERY_H_
#define VORNIX_STATE_RECOVERY_H_

// Recovery: a valid record from whatever the state files hold, as long as the baseline is
// installed. It stands on the version checks as well as the saves, since a rebuilt record's highest
// is the highest signed version found in versions/.

#include <cstddef>
#include <string>

#include "manifest/trust.h"
#include "state/state_record.h"

namespace vornix {

// Gives a valid record whatever condition the state files are in, as long as the baseline version
// is installed: a valid state.txt is used as read; otherwise state.bak or the defaults are taken,
// a pending version is marked bad, highest is raised to the highest signed version, and the
// result is saved. The caller holds the state lock.
bool LoadOrRecoverState(const std::string& root, StateRecord& record);
// The same with the recovery scan judging manifests under the policy of the start.
bool LoadOrRecoverState(const std::string& root, StateRecord& record, InstallTrustPolicy& policy);

// Whether the three files of the baseline version, which recovery needs, are in the root
// (anything at their paths counts); a refusal names the first one missing. A root without them
// is no install.
bool BaselineInstalled(const std::string& root);

// The record that recovery saves when state.txt is refused, built without writing anything:
// false when a baseline file is missing (the record is then untouched).
bool RebuildState(const std::string& root, StateRecord& record);

// RebuildState with the scan judging manifests under a policy the caller loaded.
bool RebuildStateWithPolicy(const std::string& root, StateRecord& record,
                            const TrustPolicy& policy);

}  // namespace vornix

#endif  // VORNIX_STATE_RECOVERY_H_
