#ifndef VORNIX_APP_BOOTSTRAP_H_
#define VORNIX_APP_BOOTSTRAP_H_

// The startup sequence of the bootstrap and the rule of its first attempt. The rule is a template
// of its own so that a support tool can state the bootstrap's decision from checks it has already
// made, without a second copy of the rule.

#include <string>

#include "manifest/trust.h"
#include "manifest/version_check.h"
#include "platform/unique_handle.h"
#include "state/state_record.h"

namespace vornix {

// The startup sequence; true when a hand-off to a launcher succeeded.
bool RunBootstrap(const std::string& root, bool resume);

// What the first attempt does with a loaded or recovered record.
enum class FirstAttemptPlan {
  kLaunchCurrent,  // the current version passes verification
  kRollBack,       // it does not, and the previous version does
  // It does not while the trust statement is broken (or missing where the build requires one),
  // so that no signed version can pass: the baseline starts and nothing is saved, so that once a
  // good statement is installed the recorded versions run again, none of them marked bad.
  kLaunchBaseline,
  kNoRunnableVersion,  // neither passes, or there is no previous version
};

// Verifies the current version and, when it fails, the previous one (or the baseline, under a
// broken statement); writes nothing.
FirstAttemptPlan PlanFirstAttempt(const std::string& root, const StateRecord& record);
// The same, keeping open the launcher.exe of the version that passed (see VerifyVersion).
FirstAttemptPlan PlanFirstAttempt(const std::string& root, const StateRecord& record,
                                  platform::UniqueFileHandle& launcher);
// The same under the policy of the start, read at most once for all the versions it judges.
FirstAttemptPlan PlanFirstAttempt(const std::string& root, const StateRecord& record,
                                  InstallTrustPolicy& policy, platform::UniqueFileHandle& launcher);

// Moves the record back to its previous version (bad := current, current := previous, previous,
// pending and attempts := 0; highest unchanged) and saves it; false when the save fails.
bool RollBack(const std::string& root, StateRecord& record);

// The rule of PlanFirstAttempt with the version check supplied by the caller: verify(sequence)
// says whether that version passes, statement_broken() whether the install's trust statement is
// broken (asked only once a signed current version has failed). A support tool passes the checks
// it has already run (with the embedded key or another one), so that it shows the bootstrap's
// decision without hashing a version twice.
template <typename Verify, typename StatementBroken>
FirstAttemptPlan PlanFirstAttemptWith(const StateRecord& record, Verify&& verify,
                                      StatementBroken&& statement_broken) {
  if (verify(record.current)) return FirstAttemptPlan::kLaunchCurrent;
  // A rollback would mark bad a version that failed only for the statement, and that mark would
  // outlive the repair; the baseline needs no statement.
  if (record.current != kBaselineSequence && statement_broken()) {
    return verify(kBaselineSequence) ? FirstAttemptPlan::kLaunchBaseline
                                     : FirstAttemptPlan::kNoRunnableVersion;
  }
  if (record.previous != 0 && verify(record.previous)) return FirstAttemptPlan::kRollBack;
  return FirstAttemptPlan::kNoRunnableVersion;
}

}  // namespace vornix

#endif  // VORNIX_APP_BOOTSTRAP_H_
