// The C interface of include/vornix/client.h over the library's own functions: nothing here
// decides a rule of its own, so a launcher or updater that uses it writes what the bootstrap reads.
#include "vornix/client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/cleanup.h"
#include "base/refusal.h"
#include "build_info.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "launch/launcher_ready.h"
#include "manifest/version_check.h"
#include "platform/directory.h"
#include "platform/executable.h"
#include "platform/file.h"
#include "platform/named_objects.h"
#include "platform/refusal_reason.h"
#include "platform/shared_mark.h"
#include "platform/tree_owner.h"
#include "sdk/c_state.h"
#include "state/recovery.h"
#include "state/rolled_back.h"
#include "state/state_promotion.h"
#include "state/state_record.h"
#include "state/state_save.h"
#include "state/trust_install.h"
#include "state/version_snapshot.h"
#include "sync/object_name.h"
#include "sync/state_lock.h"
#include "update/updater.h"

namespace vornix {
namespace {

bool ValidRoot(const char* root) { return root != nullptr && root[0] != '\0'; }

// body run on the root as the bootstrap spells it, so that a call takes the lock the bootstrap
// takes and reads and writes the files it reads.
template <typename Body>
vornix_status WithResolvedRoot(const char* root, Body&& body) {
  std::string resolved;
  if (!platform::ResolveDirectory(root, resolved)) return VORNIX_ERROR_ROOT_UNRESOLVED;
  return body(resolved);
}

// Copies text into buffer of size bytes (at least 1), NUL included, cut between two characters,
// never inside one of a path's UTF-8 sequences, when it does not fit. Returns what was copied.
size_t CopyCut(std::string_view text, char* buffer, size_t size) {
  size_t copied = text.size() < size ? text.size() : size - 1;
  while (copied > 0 && copied < text.size() &&
         (static_cast<unsigned char>(text[copied]) & 0xc0) == 0x80) {
    --copied;
  }
  // An empty view may hold no pointer at all, which memcpy must not be given even for 0 bytes.
  if (copied > 0) std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return copied;
}

// The reason of the calling thread's last failed call, for vornix_last_failure_reason: a plain
// array, since a thread_local with a destructor would keep the shared library from unloading
// (FreeLibrary, dlclose) for as long as a thread that called it lives.
constexpr size_t kLastFailureBytes = 4096;
thread_local char t_last_failure[kLastFailureBytes];
thread_local size_t t_last_failure_length = 0;

// Keeps the reason of a public call's outcome for the calling thread: none on success; on a
// failure reason, or the status's own text when reason is empty.
vornix_status KeptAs(vornix_status status, std::string_view reason) {
  if (status == VORNIX_OK) {
    reason = std::string_view();
  } else if (reason.empty()) {
    reason = vornix_status_text(status);
  }
  t_last_failure_length = CopyCut(reason, t_last_failure, kLastFailureBytes);
  return status;
}

// Ends a public call with status: the reasons it heard go on to whoever listened before it (a
// tool's own listener hears them as it did without this), and the first, most specific one is
// kept as the reason of a failure.
vornix_status Ended(vornix_status status, const std::vector<std::string>& reasons = {}) {
  try {
    for (const std::string& reason : reasons) DeliverRefusal(reason);
  } catch (const std::exception&) {
    // A listener out of memory misses them, as it would have missed them at the refusal.
  }
  return KeptAs(status, reasons.empty() ? std::string_view() : std::string_view(reasons.front()));
}

// No C++ exception may cross into a C caller: one that escapes the library (only allocation can
// throw here) becomes the failure of the step that was running. The reasons the body gives on
// this thread are wanted, so that a failure can say why.
template <typename Body>
vornix_status Guarded(vornix_status on_exception, Body&& body) {
  vornix_status status = on_exception;
  std::vector<std::string> reasons;
  {
    RefusalListener listener(RefusalListener::Scope::kCallingThread);
    try {
      status = body();
    } catch (const std::exception&) {
      status = on_exception;
    }
    reasons = listener.TakeReasons();
  }
  return Ended(status, reasons);
}

// A fresh install has neither state file; anything else without a readable state.txt is left to
// the bootstrap's recovery, which knows how to use state.bak.
bool IsFreshInstall(const std::string& root) {
  return !platform::PathExists(JoinPath(root, vornix::kStateFile)) &&
         !platform::PathExists(JoinPath(root, vornix::kStateBackupFile));
}

// Why a lock is not held: it was waited for in vain, or there was nothing to wait for.
vornix_status LockFailure(const StateLock& lock) {
  return lock.WasMade() ? VORNIX_ERROR_LOCK_TIMEOUT : VORNIX_ERROR_LOCK_UNAVAILABLE;
}

// How a locked change saves the record it decided on.
enum class Save {
  kNone,       // nothing to save
  kOnce,       // one save with the rotation
  kConfirmed,  // twice, then state.bak must hold the record itself
  kPromoted,   // once, then state.bak must hold the record from before the change
  kAgain,      // the record is current already: saved again without the rotation, and state.bak
               // must not hold the current version as pending
};

// What a locked change decided: the status to give, and how the record is to be saved.
struct Decision {
  vornix_status status;
  Save save;
  // A version that has run well (the one confirmed), no longer one the bootstrap marked bad.
  uint64_t confirmed = 0;
};

// What a locked change is given besides the record: the resolved root, whether state.txt read
// back (false on a fresh install, which starts from the defaults), and the versions seen marked
// bad.
struct Locked {
  const std::string& root;
  bool state_txt_good;
  std::vector<uint64_t>& rolled_back;
};

bool BackupIs(const StateRecord& backup, const void* expected) {
  return backup == *static_cast<const StateRecord*>(expected);
}

bool BackupNotPending(const StateRecord& backup, const void* sequence) {
  return backup.pending != *static_cast<const uint64_t*>(sequence);
}

// What state.bak needs to hold for a current version that is saved again when it does not: a
// confirmed current as itself; a pending one as the record of its rollback (its previous, or the
// baseline, current), so that a recovery forgets the version rather than marking it bad.
StateRecord MendedBackup(const StateRecord& record) {
  if (record.pending != record.current) return record;
  StateRecord mended = record;
  mended.current = record.previous != 0 ? record.previous : kBaselineSequence;
  mended.previous = 0;
  mended.pending = 0;
  mended.attempts = 0;
  return mended;
}

vornix_status SaveDecided(const Locked& locked, const StateRecord& before,
                          const StateRecord& record, Save save) {
  CheckedSave result = CheckedSave::kSaved;
  switch (save) {
    case Save::kNone:
      return VORNIX_OK;
    case Save::kOnce:
      return SaveState(locked.root, record) ? VORNIX_OK : VORNIX_ERROR_SAVE_FAILED;
    case Save::kConfirmed:
      // The first save puts the record in state.txt, the second rotates it into state.bak.
      if (!SaveState(locked.root, record)) return VORNIX_ERROR_SAVE_FAILED;
      result = SaveStateCheckingBackup(locked.root, record, record, true, true, BackupIs, &record);
      break;
    case Save::kPromoted:
      result = SaveStateCheckingBackup(locked.root, record, before, locked.state_txt_good, true,
                                       BackupIs, &before);
      break;
    case Save::kAgain:
      result =
          SaveStateCheckingBackup(locked.root, record, MendedBackup(record), locked.state_txt_good,
                                  false, BackupNotPending, &record.current);
      break;
  }
  switch (result) {
    case CheckedSave::kSaved:
      return VORNIX_OK;
    case CheckedSave::kSaveFailed:
      return VORNIX_ERROR_SAVE_FAILED;
    case CheckedSave::kBackupFailed:
      break;
  }
  return VORNIX_ERROR_BACKUP_FAILED;
}

// The locked read-change-save of every call that writes the state, on the resolved root with
// the state lock held: state.txt read (a fresh install starts from the defaults), the bad
// version it names remembered, decide run on the record, the invariants checked, and the record
// saved as decided.
template <typename Decide>
vornix_status ChangeHeld(const std::string& root, vornix_state* saved, Decide&& decide) {
  StateRecord record;
  const bool state_txt_good = LoadState(root, record);
  if (!state_txt_good && !IsFreshInstall(root)) return VORNIX_ERROR_STATE_UNREADABLE;
  std::vector<uint64_t> rolled_back;
  {
    // A record that does not read back counts as empty and is written anew with its next
    // change; its refusal is no reason for anything this call says.
    RefusalListener quiet(RefusalListener::Scope::kThread);
    ReadRolledBack(root, rolled_back);
  }
  const Locked locked{root, state_txt_good, rolled_back};
  const StateRecord before = record;
  const Decision decision = decide(locked, record);
  if (decision.status != VORNIX_OK) return decision.status;
  if (decision.save == Save::kNone) {
    if (saved != nullptr) ToC(record, saved, kFirstCStateSize);
    return VORNIX_OK;
  }
  if (!SatisfiesStateInvariants(record)) return VORNIX_ERROR_INVARIANT_BROKEN;
  // The bad version the record names is remembered before a save of the library can be followed
  // by a start that replaces it: every such replacement needs a save of a promote first.
  if ((before.bad != decision.confirmed &&
       !RememberRolledBack(root, before.bad, locked.rolled_back)) ||
      (decision.confirmed != 0 &&
       !ForgetRolledBack(root, decision.confirmed, locked.rolled_back))) {
    return VORNIX_ERROR_SAVE_FAILED;
  }
  if (const vornix_status status = SaveDecided(locked, before, record, decision.save);
      status != VORNIX_OK) {
    return status;
  }
  if (saved != nullptr) ToC(record, saved, kFirstCStateSize);
  return VORNIX_OK;
}

template <typename Decide>
vornix_status ChangeLocked(const char* given_root, uint32_t timeout_ms, vornix_state* saved,
                           Decide&& decide) {
  return WithResolvedRoot(given_root, [&](const std::string& root) {
    StateLock lock("state", root, timeout_ms);
    if (!lock.IsHeld()) return LockFailure(lock);
    return ChangeHeld(root, saved, decide);
  });
}

using Clock = std::chrono::steady_clock;

uint32_t RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0u : static_cast<uint32_t>(left.count());
}

// How often a promote that waits for a start's hand-off asks again.
constexpr auto kHandOffPause = std::chrono::milliseconds(10);

vornix_status PromoteChangeStatus(PromoteChange change) {
  switch (change) {
    case PromoteChange::kPromoted:
    case PromoteChange::kAlreadyCurrent:
      return VORNIX_OK;
    case PromoteChange::kVersionBad:
      return VORNIX_ERROR_VERSION_BAD;
    case PromoteChange::kCurrentChanged:
      return VORNIX_ERROR_CURRENT_CHANGED;
    case PromoteChange::kNotNewer:
      return VORNIX_ERROR_NOT_NEWER;
  }
  return VORNIX_ERROR_ARGUMENT;
}

// The promote's locked part: the version looked at again, the rules applied, the save made.
vornix_status PromoteHeld(const std::string& root, uint64_t sequence, const PromoteRequest& request,
                          const VersionSnapshot& snapshot, vornix_state* saved) {
  return ChangeHeld(root, saved, [&](const Locked& locked, StateRecord& record) {
    const bool checked = sequence == kBaselineSequence
                             ? VerifyVersion(root, sequence)
                             : VersionSnapshotHolds(root, sequence, snapshot);
    if (!checked) return Decision{VORNIX_ERROR_VERSION_REFUSED, Save::kNone};
    const PromoteChange change = PromoteVersion(record, sequence, request, locked.rolled_back);
    if (change == PromoteChange::kPromoted) return Decision{VORNIX_OK, Save::kPromoted};
    if (change == PromoteChange::kAlreadyCurrent) return Decision{VORNIX_OK, Save::kAgain};
    return Decision{PromoteChangeStatus(change), Save::kNone};
  });
}

// The promote of a version hashed before the lock, as snapshot shows it: under the lock only
// what can have changed since is looked at again.
vornix_status PromoteSnapshot(const std::string& root, uint32_t timeout_ms, uint64_t sequence,
                              const PromoteRequest& request, const VersionSnapshot& snapshot,
                              vornix_state* saved) {
  // timeout_ms bounds the wait for the lock (and for a hand-off), not the hash.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      StateLock lock("state", root, RemainingMs(deadline));
      if (!lock.IsHeld()) return LockFailure(lock);
      if (!platform::SharedMarkHeld(HandOffMarkName(root))) {
        return PromoteHeld(root, sequence, request, snapshot, saved);
      }
      if (RemainingMs(deadline) == 0) {
        Refuse("a start of this install is handing off to a launcher");
        return VORNIX_ERROR_HANDOFF_RUNNING;
      }
    }
    // The start needs the lock to end its hand-off: it is let go while this waits.
    std::this_thread::sleep_for(kHandOffPause);
  }
}

vornix_status Promote(const std::string& root, uint32_t timeout_ms, uint64_t sequence,
                      const PromoteRequest& request, vornix_state* saved) {
  // The whole version is hashed before the lock, so that no start waits for it.
  VersionSnapshot snapshot;
  if (sequence != kBaselineSequence && !VerifyVersionWithSnapshot(root, sequence, snapshot)) {
    return VORNIX_ERROR_VERSION_REFUSED;
  }
  return PromoteSnapshot(root, timeout_ms, sequence, request, snapshot, saved);
}

bool ValidStagedArguments(const char* directory, uint64_t sequence) {
  return directory != nullptr && directory[0] != '\0' && sequence > kBaselineSequence;
}

}  // namespace
}  // namespace vornix

extern "C" {

const char* vornix_status_text(vornix_status status) {
  switch (status) {
    case VORNIX_OK:
      return "success";
    case VORNIX_ERROR_ARGUMENT:
      return "a required argument is missing or empty";
    case VORNIX_ERROR_LOCK_TIMEOUT:
      return "the state lock was not taken in time";
    case VORNIX_ERROR_LOCK_UNAVAILABLE:
      return "the state lock cannot be made or opened";
    case VORNIX_ERROR_STATE_UNREADABLE:
      return "state.txt does not read back as a valid state";
    case VORNIX_ERROR_CANCELLED:
      return "the change was cancelled; nothing was written";
    case VORNIX_ERROR_INVARIANT_BROKEN:
      return "the new record breaks an invariant of the state; nothing was written";
    case VORNIX_ERROR_SAVE_FAILED:
      return "the state files could not be written";
    case VORNIX_ERROR_NOT_SIGNALLED:
      return "the launch event could not be signalled";
    case VORNIX_ERROR_VERSION_REFUSED:
      return "the version would not pass the bootstrap's check";
    case VORNIX_ERROR_BOOTSTRAP_GONE:
      return "the launch event is gone: the bootstrap has stopped waiting";
    case VORNIX_ERROR_ROOT_UNRESOLVED:
      return "the install root does not resolve to an existing directory";
    case VORNIX_ERROR_VERSION_BAD:
      return "the version is marked bad; nothing was written";
    case VORNIX_ERROR_NOT_CURRENT:
      return "the version is not the current one, or another is pending; nothing was written";
    case VORNIX_ERROR_VERSION_EXISTS:
      return "the version directory exists already; nothing was moved";
    case VORNIX_ERROR_MOVE_FAILED:
      return "the staged version could not be moved into place: flushing it, making versions/ "
             "or the rename failed (the staging directory gone or changed by another program, "
             "another file system, or no right to write there)";
    case VORNIX_ERROR_TRUST_REFUSED:
      return "the trust statement is refused: the built-in root key did not sign it, it breaks "
             "the statement's form, its serial is below the lowest this build takes, or there is "
             "no built-in root key; nothing was written";
    case VORNIX_ERROR_TRUST_NOT_NEWER:
      return "the trust statement's serial is not above the installed one's; nothing was written";
    case VORNIX_ERROR_CURRENT_CHANGED:
      return "the current version is not the one expected: another update was first; nothing "
             "was written";
    case VORNIX_ERROR_NOT_NEWER:
      return "the version is not newer than the highest known one, and no downgrade was asked "
             "for; nothing was written";
    case VORNIX_ERROR_HANDOFF_RUNNING:
      return "a start of this install is handing off to a launcher; nothing was written: try "
             "again once it is up";
    case VORNIX_ERROR_UPDATE_RUNNING:
      return "another update is running on this install";
    case VORNIX_ERROR_NOT_STARTED:
      return "the install has not been started yet: it has no state.txt; nothing was read";
    case VORNIX_ERROR_STAGED_UNSAFE:
      return "the staged version is owned or writable by another user; nothing was moved";
    case VORNIX_ERROR_BACKUP_FAILED:
      return "state.txt holds the new record, but state.bak could not be made to hold what a "
             "recovery needs; call again";
    case VORNIX_ERROR_UPDATE_FAILED:
      return "the update failed; the install starts as before";
    case VORNIX_ERROR_UPDATE_CANCELLED:
      return "the update was cancelled; what was fetched is kept for the next one";
  }
  return "unknown status";
}

const char* vornix_client_version(void) { return vornix::kProjectVersion; }

size_t vornix_last_failure_reason(char* buffer, size_t size) {
  const std::string_view reason(vornix::t_last_failure, vornix::t_last_failure_length);
  if (buffer != nullptr && size > 0) vornix::CopyCut(reason, buffer, size);
  return reason.size();
}

vornix_status vornix_report_launcher_ready(void) {
  return vornix::Guarded(VORNIX_ERROR_NOT_SIGNALLED, [] {
    switch (vornix::SignalLauncherReady()) {
      case vornix::LauncherReadyResult::kSignalled:
        return VORNIX_OK;
      case vornix::LauncherReadyResult::kBootstrapGone:
        return VORNIX_ERROR_BOOTSTRAP_GONE;
      case vornix::LauncherReadyResult::kNoEvent:
      case vornix::LauncherReadyResult::kFailed:
        break;
    }
    return VORNIX_ERROR_NOT_SIGNALLED;
  });
}

void vornix_state_defaults(vornix_state* state) {
  if (state != nullptr) vornix::ToC(vornix::StateRecord{}, state, vornix::kFirstCStateSize);
}

const char* vornix_state_broken_invariant(const vornix_state* state) {
  if (state == nullptr) return "no record";
  return vornix::BrokenStateInvariant(vornix::FromC(*state, vornix::kFirstCStateSize));
}

size_t vornix_state_size(void) { return sizeof(vornix_state); }

vornix_status vornix_state_read(const char* root, uint32_t timeout_ms, vornix_state* state) {
  return vornix_state_read_sized(root, timeout_ms, state, vornix::kFirstCStateSize);
}

vornix_status vornix_state_read_sized(const char* root, uint32_t timeout_ms, vornix_state* state,
                                      size_t state_size) {
  if (!vornix::ValidRoot(root) || state == nullptr || state_size < vornix::kFirstCStateSize) {
    return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  }
  return vornix::Guarded(VORNIX_ERROR_STATE_UNREADABLE, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      vornix::StateLock lock("state", resolved, timeout_ms);
      if (!lock.IsHeld()) return vornix::LockFailure(lock);
      vornix::StateRecord record;
      if (!vornix::LoadState(resolved, record)) {
        return vornix::IsFreshInstall(resolved) ? VORNIX_ERROR_NOT_STARTED
                                                : VORNIX_ERROR_STATE_UNREADABLE;
      }
      vornix::ToC(record, state, state_size);
      return VORNIX_OK;
    });
  });
}

vornix_status vornix_state_update(const char* root, uint32_t timeout_ms,
                                  vornix_state_change_fn change, void* user, vornix_state* saved) {
  if (!vornix::ValidRoot(root) || change == nullptr) return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    const auto apply_change = [&](const vornix::Locked&, vornix::StateRecord& record) {
      // The callback is given the whole record of this library; one built against an older
      // header changes only the fields it knows, and the others are saved as they were read.
      vornix_state changed = vornix::ToC(record);
      if (change(&changed, user) != 0) {
        return vornix::Decision{VORNIX_ERROR_CANCELLED, vornix::Save::kNone};
      }
      record = vornix::FromC(changed);
      return vornix::Decision{VORNIX_OK, vornix::Save::kOnce};
    };
    return vornix::ChangeLocked(root, timeout_ms, saved, apply_change);
  });
}

vornix_status vornix_verify_version(const char* root, uint64_t sequence) {
  if (!vornix::ValidRoot(root)) return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  return vornix::Guarded(VORNIX_ERROR_VERSION_REFUSED, [&] {
    return vornix::VerifyVersion(root, sequence) ? VORNIX_OK : VORNIX_ERROR_VERSION_REFUSED;
  });
}

vornix_status vornix_trust_install(const char* root, uint32_t timeout_ms, const void* statement,
                                   size_t statement_size, const void* signature,
                                   size_t signature_size) {
  if (!vornix::ValidRoot(root) || statement == nullptr || signature == nullptr) {
    return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  }
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      const auto* text = static_cast<const uint8_t*>(statement);
      const auto* sig = static_cast<const uint8_t*>(signature);
      switch (vornix::InstallTrustStatement(
          resolved, vornix::ByteBuffer(text, text + statement_size),
          vornix::ByteBuffer(sig, sig + signature_size), timeout_ms)) {
        case vornix::TrustInstallResult::kInstalled:
          return VORNIX_OK;
        case vornix::TrustInstallResult::kNoRootKey:
        case vornix::TrustInstallResult::kRefused:
          return VORNIX_ERROR_TRUST_REFUSED;
        case vornix::TrustInstallResult::kNotNewer:
          return VORNIX_ERROR_TRUST_NOT_NEWER;
        case vornix::TrustInstallResult::kLockTimeout:
          return VORNIX_ERROR_LOCK_TIMEOUT;
        case vornix::TrustInstallResult::kLockUnavailable:
          return VORNIX_ERROR_LOCK_UNAVAILABLE;
        case vornix::TrustInstallResult::kWriteFailed:
          break;
      }
      return VORNIX_ERROR_SAVE_FAILED;
    });
  });
}

size_t vornix_state_lock_path(const char* root, char* buffer, size_t size) {
  if (!vornix::ValidRoot(root)) {
    vornix::Ended(VORNIX_ERROR_ARGUMENT);
    return 0;
  }
  size_t length = 0;
  vornix::Guarded(VORNIX_ERROR_LOCK_UNAVAILABLE, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      std::string path;
      if (!vornix::platform::ObjectPath(vornix::ObjectName("state", resolved), path)) {
        return VORNIX_ERROR_LOCK_UNAVAILABLE;
      }
      if (buffer != nullptr && path.size() < size) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
      }
      length = path.size();
      return VORNIX_OK;
    });
  });
  return length;
}

vornix_status vornix_verify_staged_version(const char* directory, uint64_t sequence) {
  if (!vornix::ValidStagedArguments(directory, sequence))
    return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  return vornix::Guarded(VORNIX_ERROR_VERSION_REFUSED, [&] {
    if (!vornix::VerifyVersionDirectory(directory, sequence)) return VORNIX_ERROR_VERSION_REFUSED;
    // The bootstrap starts the launcher in its version directory, so that is where a relative
    // interpreter of a script is looked up.
    const std::string launcher = vornix::JoinPath(directory, vornix::kLauncherFile);
    if (!vornix::platform::CanExecute(launcher, directory)) return VORNIX_ERROR_VERSION_REFUSED;
    return VORNIX_OK;
  });
}

vornix_status vornix_place_staged_version(const char* root, const char* directory,
                                          uint64_t sequence) {
  if (!vornix::ValidRoot(root) || !vornix::ValidStagedArguments(directory, sequence)) {
    return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  }
  return vornix::Guarded(VORNIX_ERROR_MOVE_FAILED, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      if (!vornix::platform::IsDirectory(directory)) return VORNIX_ERROR_ARGUMENT;
      if (!vornix::ManifestNamesSequence(directory, sequence)) return VORNIX_ERROR_VERSION_REFUSED;
      const std::string target = vornix::VersionDirectory(resolved, sequence);
      // Found early, before the whole tree is flushed for nothing; the move still never replaces.
      if (vornix::platform::PathExists(target)) return VORNIX_ERROR_VERSION_EXISTS;
      // A tree that another user owns or can still write would run that user's code as the
      // player once promoted.
      if (!vornix::platform::OnlyOwnerCanChangeTree(directory)) return VORNIX_ERROR_STAGED_UNSAFE;
      if (!vornix::platform::SyncDirectoryTree(directory)) {
        vornix::Refuse(
            [&] { return std::string(directory) + ": the staged tree cannot be flushed"; });
        return VORNIX_ERROR_MOVE_FAILED;
      }
      const std::string versions = vornix::JoinPath(resolved, vornix::kVersionsDirectoryName);
      if (!vornix::platform::MakeDirectoryDurably(versions)) {
        vornix::platform::RefuseFor(vornix::platform::RefusalReason::kCannotBeMade, versions);
        return VORNIX_ERROR_MOVE_FAILED;
      }
      switch (vornix::platform::MoveDirectoryNoReplace(directory, target)) {
        case vornix::platform::MoveResult::kMoved:
          return VORNIX_OK;
        case vornix::platform::MoveResult::kTargetExists:
          return VORNIX_ERROR_VERSION_EXISTS;
        case vornix::platform::MoveResult::kFailed:
          break;
      }
      vornix::Refuse([&] {
        return std::string(directory) + " cannot be renamed to " + target +
               " (gone meanwhile, on another file system, or no right to write there), or a "
               "flush after the rename failed";
      });
      return VORNIX_ERROR_MOVE_FAILED;
    });
  });
}

vornix_status vornix_state_promote(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                   vornix_state* saved) {
  return vornix_state_promote_if(root, timeout_ms, sequence, 0, 0, saved);
}

vornix_status vornix_state_promote_if(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                      uint64_t expected_current, uint32_t flags,
                                      vornix_state* saved) {
  if (!vornix::ValidRoot(root) || sequence == 0 || (flags & ~VORNIX_PROMOTE_DOWNGRADE) != 0) {
    return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  }
  const vornix::PromoteRequest request{expected_current, (flags & VORNIX_PROMOTE_DOWNGRADE) != 0};
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      return vornix::Promote(resolved, timeout_ms, sequence, request, saved);
    });
  });
}

vornix_status vornix_state_confirm(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                   vornix_state* saved) {
  if (!vornix::ValidRoot(root) || sequence == 0) return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    return vornix::ChangeLocked(
        root, timeout_ms, saved, [&](const vornix::Locked&, vornix::StateRecord& record) {
          if (vornix::ConfirmVersion(record, sequence) != vornix::ConfirmChange::kConfirmed) {
            return vornix::Decision{VORNIX_ERROR_NOT_CURRENT, vornix::Save::kNone};
          }
          // Saved twice, so that no recovery can find the version pending in state.bak; a
          // version that has run well is no longer one the bootstrap marked bad.
          return vornix::Decision{VORNIX_OK, vornix::Save::kConfirmed, sequence};
        });
  });
}

vornix_status vornix_state_read_install(const char* root, uint32_t timeout_ms, vornix_state* state,
                                        vornix_state_origin* origin) {
  return vornix_state_read_install_sized(root, timeout_ms, state, vornix::kFirstCStateSize, origin);
}

vornix_status vornix_state_read_install_sized(const char* root, uint32_t timeout_ms,
                                              vornix_state* state, size_t state_size,
                                              vornix_state_origin* origin) {
  if (!vornix::ValidRoot(root) || state == nullptr || state_size < vornix::kFirstCStateSize) {
    return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  }
  return vornix::Guarded(VORNIX_ERROR_STATE_UNREADABLE, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      vornix::StateLock lock("state", resolved, timeout_ms);
      if (!lock.IsHeld()) return vornix::LockFailure(lock);
      vornix::StateRecord record;
      vornix_state_origin from = VORNIX_ORIGIN_STATE_FILE;
      if (!vornix::LoadState(resolved, record)) {
        from =
            vornix::IsFreshInstall(resolved) ? VORNIX_ORIGIN_FIRST_START : VORNIX_ORIGIN_RECOVERY;
        // What the start's recovery saves, built without writing anything.
        vornix::InstallTrustPolicy policy(resolved);
        if (!vornix::RebuildStateWithPolicy(resolved, record, policy.Get())) {
          return VORNIX_ERROR_STATE_UNREADABLE;
        }
      }
      vornix::ToC(record, state, state_size);
      if (origin != nullptr) *origin = from;
      return VORNIX_OK;
    });
  });
}

struct vornix_update {
  std::string staging;
  vornix::platform::NamedMutex lock;
};

vornix_status vornix_update_begin(const char* root, uint32_t timeout_ms, vornix_update** update) {
  if (!vornix::ValidRoot(root) || update == nullptr) return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  *update = nullptr;
  return vornix::Guarded(VORNIX_ERROR_LOCK_UNAVAILABLE, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      auto held = std::make_unique<vornix_update>();
      if (!held->lock.Open(vornix::ObjectName("update", resolved))) {
        return VORNIX_ERROR_LOCK_UNAVAILABLE;
      }
      if (!held->lock.Lock(timeout_ms)) {
        vornix::Refuse("another update is running on this install");
        return VORNIX_ERROR_UPDATE_RUNNING;
      }
      held->staging = vornix::JoinPath(resolved, vornix::kStagingDirectoryName);
      if (!vornix::platform::MakeOwnDirectory(held->staging) ||
          !vornix::platform::OnlyOwnerCanChangeDirectory(held->staging)) {
        held->lock.Unlock();
        return VORNIX_ERROR_STAGED_UNSAFE;
      }
      *update = held.release();
      return VORNIX_OK;
    });
  });
}

size_t vornix_update_staging_path(const vornix_update* update, char* buffer, size_t size) {
  if (update == nullptr) return 0;
  const std::string& path = update->staging;
  if (buffer != nullptr && path.size() < size) std::memcpy(buffer, path.c_str(), path.size() + 1);
  return path.size();
}

void vornix_update_end(vornix_update* update) {
  if (update == nullptr) return;
  update->lock.Unlock();
  delete update;
}

vornix_status vornix_update_run(const char* root, const char* const* channels, size_t channel_count,
                                vornix_update_progress_fn progress, void* user, const int* cancel,
                                vornix_update_result* result) {
  if (!vornix::ValidRoot(root) || result == nullptr || (channels == nullptr && channel_count > 0)) {
    return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  }
  *result = vornix_update_result{};
  const auto set_message = [&](const std::string& message) {
    std::snprintf(result->message, sizeof result->message, "%s", message.c_str());
  };
  try {
    vornix_update* update = nullptr;
    const vornix_status began = vornix_update_begin(root, 0, &update);
    if (began != VORNIX_OK) {
      set_message(began == VORNIX_ERROR_UPDATE_RUNNING
                      ? std::string("another update is running on this install")
                      : vornix_status_text(began));
      return began;
    }
    const vornix::Cleanup end_update([&] { vornix_update_end(update); });
    vornix::UpdateOptions options;
    options.root = root;
    options.staging.resize(vornix_update_staging_path(update, nullptr, 0) + 1);
    vornix_update_staging_path(update, options.staging.data(), options.staging.size());
    options.staging.pop_back();
    for (size_t i = 0; i < channel_count; ++i) {
      if (channels[i] != nullptr && channels[i][0] != '\0')
        options.channels.emplace_back(channels[i]);
    }
    vornix::UpdateSteps steps;
    steps.place = [](const std::string& install, const std::string& staged, uint64_t sequence,
                     std::string& error) {
      const vornix_status status =
          vornix_place_staged_version(install.c_str(), staged.c_str(), sequence);
      if (status == VORNIX_OK) return true;
      error = std::string("placing the staged version failed: ") + vornix_status_text(status);
      return false;
    };
    // The updater's own check hashed the staged version just before it was placed, so the
    // promote takes its snapshot rather than hashing every file again.
    steps.promote = [](const std::string& install, uint64_t sequence, uint64_t expected_current,
                       const vornix::VersionSnapshot& snapshot, std::string& error) {
      const vornix_status status = vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
        return vornix::WithResolvedRoot(install.c_str(), [&](const std::string& resolved) {
          return vornix::PromoteSnapshot(resolved, VORNIX_STATE_LOCK_TIMEOUT_MS, sequence,
                                         vornix::PromoteRequest{expected_current, false}, snapshot,
                                         nullptr);
        });
      });
      if (status == VORNIX_OK) return true;
      error = std::string("promoting version ") + std::to_string(sequence) +
              " failed: " + vornix_status_text(status);
      return false;
    };
    const vornix::ProgressCallback report = [&](const vornix::UpdateProgress& step) {
      if (progress == nullptr) return;
      const vornix_update_progress c_progress{static_cast<vornix_update_phase>(step.phase),
                                              step.bytes_done, step.bytes_total, step.files_done,
                                              step.files_total};
      progress(&c_progress, user);
    };
    // The caller's flag is a plain int; a watcher carries it over to the flag the transfers read.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::thread watcher;
    if (cancel != nullptr) {
      watcher = std::thread([&] {
        while (!finished.load()) {
          if (__atomic_load_n(cancel, __ATOMIC_RELAXED) != 0) cancelled.store(true);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    vornix::UpdateResult outcome;
    {
      const vornix::Cleanup stop_watcher([&] {
        finished.store(true);
        if (watcher.joinable()) watcher.join();
      });
      outcome = vornix::RunUpdate(options, steps, report, &cancelled);
    }
    result->from = outcome.from;
    result->to = outcome.to;
    result->bytes_fetched = outcome.bytes_fetched;
    result->bytes_copied = outcome.bytes_copied;
    result->bytes_reused = outcome.bytes_reused;
    result->updated = outcome.outcome == vornix::UpdateOutcome::kUpdated ? 1 : 0;
    set_message(outcome.message);
    switch (outcome.outcome) {
      case vornix::UpdateOutcome::kUpdated:
      case vornix::UpdateOutcome::kAlreadyNewest:
        return vornix::KeptAs(VORNIX_OK, result->message);
      case vornix::UpdateOutcome::kCancelled:
        return vornix::KeptAs(VORNIX_ERROR_UPDATE_CANCELLED, result->message);
      case vornix::UpdateOutcome::kFailed:
        break;
    }
    return vornix::KeptAs(VORNIX_ERROR_UPDATE_FAILED, result->message);
  } catch (const std::exception&) {
    set_message("the update ran out of memory");
    return vornix::KeptAs(VORNIX_ERROR_UPDATE_FAILED, result->message);
  }
}

vornix_status vornix_update_prune(const char* root, unsigned keep_extra, size_t* removed) {
  if (!vornix::ValidRoot(root)) return vornix::Ended(VORNIX_ERROR_ARGUMENT);
  if (removed != nullptr) *removed = 0;
  return vornix::Guarded(VORNIX_ERROR_MOVE_FAILED, [&] {
    std::string resolved;
    if (!vornix::platform::ResolveDirectory(root, resolved)) return VORNIX_ERROR_ROOT_UNRESOLVED;
    const vornix::PruneResult pruned = vornix::PruneVersions(resolved, keep_extra);
    if (removed != nullptr) *removed = pruned.removed.size();
    if (pruned.ok) return VORNIX_OK;
    if (pruned.message.find("lock") != std::string::npos) return VORNIX_ERROR_LOCK_TIMEOUT;
    if (pruned.message.find("not confirmed") != std::string::npos) return VORNIX_OK;
    if (pruned.message.find(vornix::kStateFile) != std::string::npos) {
      return VORNIX_ERROR_STATE_UNREADABLE;
    }
    return VORNIX_ERROR_MOVE_FAILED;
  });
}

}  // extern "C"
