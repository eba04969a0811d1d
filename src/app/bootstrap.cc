// The start carried out on the install: the steps of the start's plan (start_plan.h) done with the
// real state lock, version checks, saves and hand-offs, in the order the plan asks for them.
#include "app/bootstrap.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "app/start_plan.h"
#include "launch/launch.h"
#include "manifest/trust.h"
#include "manifest/version_check.h"
#include "platform/shared_mark.h"
#include "platform/unique_handle.h"
#include "state/recovery.h"
#include "state/state_promotion.h"
#include "state/state_record.h"
#include "state/state_save.h"
#include "sync/state_lock.h"

namespace vornix {
namespace {

// The steps of the start's plan, carried out on the install.
class InstallStart {
 public:
  InstallStart(const std::string& root, bool resume)
      : root_(root), resume_(resume), policy_(root) {}

  // The lock is held while the state is read, verified and saved, and never during a hand-off,
  // so that other programs of the install can use the state files while a launcher starts.
  bool TakeLock(int /*attempt*/) {
    lock_.emplace("state", root_, kStateLockTimeoutMs);
    return lock_->IsHeld();
  }

  // The second attempt works from state.txt as it reads now: another process may have changed
  // it meanwhile, and a damaged file is not recovered from the backup a second time.
  bool ReadState(int attempt, StateRecord& record) {
    return attempt == 1 ? LoadOrRecoverState(root_, record, policy_) : LoadState(root_, record);
  }

  bool Verify(uint64_t sequence) { return VerifyVersion(root_, sequence, policy_, launcher_); }

  bool StatementBroken() { return policy_.Get().source == TrustSource::kBrokenStatement; }

  bool SaveRollBack(const StateRecord& record) { return SaveState(root_, record); }

  bool HandOff(int /*attempt*/, uint64_t sequence, bool second_attempt_follows) {
    // A start of the baseline for a broken statement has no second attempt to guard: the
    // baseline's own updater may promote while it runs.
    if (second_attempt_follows) hand_off_.Hold(HandOffMarkName(root_));
    lock_.reset();
    return LaunchVersion(root_, sequence, resume_, std::move(launcher_));
  }

 private:
  const std::string& root_;
  const bool resume_;
  // The launcher.exe that was hashed, held from its check to its start, so that the file that
  // starts is the file that was checked.
  platform::UniqueFileHandle launcher_;
  // Read at most once for the whole start, under the lock of the step that first needs it, as
  // its install writes it under the state lock.
  InstallTrustPolicy policy_;
  // Held from before the first lock is let go until the run ends, so that an updater's promote
  // never changes current while this start may still roll back from whatever current is then.
  // Without it (an unusable object directory) the start goes on all the same.
  platform::SharedMark hand_off_;
  // Last, so that on every way out the lock ends first.
  std::optional<StateLock> lock_;
};

}  // namespace

bool RunBootstrap(const std::string& root, bool resume) {
  InstallStart start(root, resume);
  return CarryOutStart(start).started();
}

}  // namespace vornix
