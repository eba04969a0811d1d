// The startup sequence: the state read or recovered under the lock, the first attempt's plan
// carried out, the hand-off without the lock, and the one second attempt after a failed hand-off.

#include "app/bootstrap.h"

#include <cstdint>

#include "launch/launch.h"
#include "manifest/version_check.h"
#include "platform/shared_mark.h"
#include "state/recovery.h"
#include "state/state_promotion.h"
#include "state/state_save.h"
#include "sync/state_lock.h"

namespace vornix {

FirstAttemptPlan PlanFirstAttempt(const std::string& root, const StateRecord& record) {
  platform::UniqueFileHandle launcher;
  return PlanFirstAttempt(root, record, launcher);
}

FirstAttemptPlan PlanFirstAttempt(const std::string& root, const StateRecord& record,
                                  platform::UniqueFileHandle& launcher) {
  InstallTrustPolicy policy(root);
  return PlanFirstAttempt(root, record, policy, launcher);
}

FirstAttemptPlan PlanFirstAttempt(const std::string& root, const StateRecord& record,
                                  InstallTrustPolicy& policy,
                                  platform::UniqueFileHandle& launcher) {
  return PlanFirstAttemptWith(
      record, [&](uint64_t sequence) { return VerifyVersion(root, sequence, policy, launcher); },
      [&] { return policy.Get().source == TrustSource::kBrokenStatement; });
}

bool RollBack(const std::string& root, StateRecord& record) {
  record.bad = record.current;
  record.current = record.previous;
  record.previous = 0;
  record.pending = 0;
  record.attempts = 0;
  return SaveState(root, record);
}

bool RunBootstrap(const std::string& root, bool resume) {
  StateRecord record;
  uint64_t launch_sequence = 0;
  // The launcher.exe that was hashed, held from its check to its start, so that the file that
  // starts is the file that was checked.
  platform::UniqueFileHandle launcher;
  // Read at most once for the whole start, under the lock of the step that first needs it, as
  // its install writes it under the state lock.
  InstallTrustPolicy policy(root);
  // Set when a broken statement leaves only the baseline: it starts without a change of the
  // record, which stays as it was for the statement's repair.
  bool baseline_for_trust = false;
  // Held from before the first lock is let go until the run ends, so that an updater's promote
  // never changes current while this start may still roll back from whatever current is then.
  // Without it (an unusable object directory) the start goes on all the same.
  platform::SharedMark hand_off;
  {
    // The lock is held while the state is read, verified and saved, and never during a hand-off,
    // so that other programs of the install can use the state files while a launcher starts.
    StateLock lock("state", root, kStateLockTimeoutMs);
    if (!lock.IsHeld()) return false;
    if (!LoadOrRecoverState(root, record, policy)) return false;
    switch (PlanFirstAttempt(root, record, policy, launcher)) {
      case FirstAttemptPlan::kLaunchCurrent:
        break;
      case FirstAttemptPlan::kRollBack:
        if (!RollBack(root, record)) return false;
        break;
      case FirstAttemptPlan::kLaunchBaseline:
        baseline_for_trust = true;
        break;
      case FirstAttemptPlan::kNoRunnableVersion:
        return false;
    }
    launch_sequence = baseline_for_trust ? kBaselineSequence : record.current;
    // A start of the baseline for a broken statement has no second attempt to guard: the
    // baseline's own updater may promote while it runs.
    if (!baseline_for_trust) hand_off.Hold(HandOffMarkName(root));
  }
  if (LaunchVersion(root, launch_sequence, resume, std::move(launcher))) return true;
  // The baseline was the one thing left to start under a broken statement: a rollback now would
  // mark bad the recorded current version, which only the statement kept from running.
  if (baseline_for_trust) return false;

  {
    // The second attempt works from state.txt as it reads now: another process may have changed
    // it meanwhile, and a damaged file is not recovered from the backup a second time.
    StateLock lock("state", root, kStateLockTimeoutMs);
    if (!lock.IsHeld()) return false;
    if (!LoadState(root, record)) return false;
    if (record.previous == 0) return false;
    if (!VerifyVersion(root, record.previous, policy, launcher)) return false;
    if (!RollBack(root, record)) return false;
    launch_sequence = record.current;
  }
  return LaunchVersion(root, launch_sequence, resume, std::move(launcher));
}

}  // namespace vornix
