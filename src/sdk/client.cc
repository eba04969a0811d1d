// The C interface of include/vornix/client.h over the library's own functions: nothing here
// decides a rule of its own, so a launcher or updater that uses it writes what the bootstrap reads.
#include "vornix/client.h"

#include <cstring>
#include <exception>
#include <string>

#include "build_info.h"
#include "fs/path.h"
#include "launch/launcher_ready.h"
#include "manifest/version_check.h"
#include "platform/directory.h"
#include "platform/executable.h"
#include "platform/file.h"
#include "platform/named_objects.h"
#include "state/state_promotion.h"
#include "state/state_record.h"
#include "state/state_save.h"
#include "state/trust_install.h"
#include "sync/object_name.h"
#include "sync/state_lock.h"

namespace vornix {
namespace {

StateRecord FromC(const vornix_state& state) {
  return StateRecord{state.current, state.previous, state.pending,
                     state.bad,     state.highest,  state.attempts};
}

vornix_state ToC(const StateRecord& record) {
  return vornix_state{record.current, record.previous, record.pending,
                      record.bad,     record.highest,  record.attempts};
}

bool ValidRoot(const char* root) { return root != nullptr && root[0] != '\0'; }

// body run on the root as the bootstrap spells it, so that a call takes the lock the bootstrap
// takes and reads and writes the files it reads.
template <typename Body>
vornix_status WithResolvedRoot(const char* root, Body&& body) {
  std::string resolved;
  if (!platform::ResolveDirectory(root, resolved)) return VORNIX_ERROR_ROOT_UNRESOLVED;
  return body(resolved);
}

// No C++ exception may cross into a C caller: one that escapes the library (only allocation can
// throw here) becomes the failure of the step that was running.
template <typename Body>
vornix_status Guarded(vornix_status on_exception, Body&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    return on_exception;
  }
}

// A fresh install has neither state file; anything else without a readable state.txt is left to
// the bootstrap's recovery, which knows how to use state.bak.
bool IsFreshInstall(const std::string& root) {
  return !platform::PathExists(JoinPath(root, "state.txt")) &&
         !platform::PathExists(JoinPath(root, "state.bak"));
}

// What a locked change decided: the status to give, and whether the record is to be saved.
struct Decision {
  vornix_status status;
  bool save;
};

// The one locked read-change-save of every call that writes the state: the root resolved to the
// bootstrap's spelling, the lock taken, state.txt read (a fresh install starts from the
// defaults), decide run on the record under the lock, the invariants checked, and the record
// saved `saves` times with the rotation.
template <typename Decide>
vornix_status ChangeLocked(const char* given_root, uint32_t timeout_ms, int saves,
                           vornix_state* saved, Decide&& decide) {
  return WithResolvedRoot(given_root, [&](const std::string& root) {
    StateLock lock("state", root, timeout_ms);
    if (!lock.IsHeld()) return VORNIX_ERROR_LOCK_TIMEOUT;
    StateRecord record;
    if (!LoadState(root, record) && !IsFreshInstall(root)) return VORNIX_ERROR_STATE_UNREADABLE;
    const Decision decision = decide(root, record);
    if (decision.status != VORNIX_OK) return decision.status;
    if (decision.save) {
      if (!SatisfiesStateInvariants(record)) return VORNIX_ERROR_INVARIANT_BROKEN;
      for (int i = 0; i < saves; ++i) {
        if (!SaveState(root, record)) return VORNIX_ERROR_SAVE_FAILED;
      }
    }
    if (saved != nullptr) *saved = ToC(record);
    return VORNIX_OK;
  });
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
      return "the staged version could not be flushed and moved into place";
    case VORNIX_ERROR_TRUST_REFUSED:
      return "the trust statement is refused: the built-in root key did not sign it, it breaks "
             "the statement's form, its serial is below the lowest this build takes, or there is "
             "no built-in root key; nothing was written";
    case VORNIX_ERROR_TRUST_NOT_NEWER:
      return "the trust statement's serial is not above the installed one's; nothing was written";
  }
  return "unknown status";
}

const char* vornix_client_version(void) { return vornix::kProjectVersion; }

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
  if (state != nullptr) *state = vornix::ToC(vornix::StateRecord{});
}

const char* vornix_state_broken_invariant(const vornix_state* state) {
  if (state == nullptr) return "no record";
  return vornix::BrokenStateInvariant(vornix::FromC(*state));
}

vornix_status vornix_state_read(const char* root, uint32_t timeout_ms, vornix_state* state) {
  if (!vornix::ValidRoot(root) || state == nullptr) return VORNIX_ERROR_ARGUMENT;
  return vornix::Guarded(VORNIX_ERROR_STATE_UNREADABLE, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      vornix::StateLock lock("state", resolved, timeout_ms);
      if (!lock.IsHeld()) return VORNIX_ERROR_LOCK_TIMEOUT;
      vornix::StateRecord record;
      if (!vornix::LoadState(resolved, record)) return VORNIX_ERROR_STATE_UNREADABLE;
      *state = vornix::ToC(record);
      return VORNIX_OK;
    });
  });
}

vornix_status vornix_state_update(const char* root, uint32_t timeout_ms,
                                  vornix_state_change_fn change, void* user, vornix_state* saved) {
  if (!vornix::ValidRoot(root) || change == nullptr) return VORNIX_ERROR_ARGUMENT;
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    const auto apply_change = [&](const std::string&, vornix::StateRecord& record) {
      vornix_state changed = vornix::ToC(record);
      if (change(&changed, user) != 0) return vornix::Decision{VORNIX_ERROR_CANCELLED, false};
      record = vornix::FromC(changed);
      return vornix::Decision{VORNIX_OK, true};
    };
    return vornix::ChangeLocked(root, timeout_ms, 1, saved, apply_change);
  });
}

vornix_status vornix_verify_version(const char* root, uint64_t sequence) {
  if (!vornix::ValidRoot(root)) return VORNIX_ERROR_ARGUMENT;
  return vornix::Guarded(VORNIX_ERROR_VERSION_REFUSED, [&] {
    return vornix::VerifyVersion(root, sequence) ? VORNIX_OK : VORNIX_ERROR_VERSION_REFUSED;
  });
}

vornix_status vornix_trust_install(const char* root, uint32_t timeout_ms, const void* statement,
                                   size_t statement_size, const void* signature,
                                   size_t signature_size) {
  if (!vornix::ValidRoot(root) || statement == nullptr || signature == nullptr) {
    return VORNIX_ERROR_ARGUMENT;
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
        case vornix::TrustInstallResult::kWriteFailed:
          break;
      }
      return VORNIX_ERROR_SAVE_FAILED;
    });
  });
}

size_t vornix_state_lock_path(const char* root, char* buffer, size_t size) {
  if (!vornix::ValidRoot(root)) return 0;
  try {
    std::string resolved;
    if (!vornix::platform::ResolveDirectory(root, resolved)) return 0;
    std::string path;
    if (!vornix::platform::ObjectPath(vornix::ObjectName("state", resolved), path)) return 0;
    if (buffer != nullptr && path.size() < size) std::memcpy(buffer, path.c_str(), path.size() + 1);
    return path.size();
  } catch (const std::exception&) {
    return 0;
  }
}

vornix_status vornix_verify_staged_version(const char* directory, uint64_t sequence) {
  if (!vornix::ValidStagedArguments(directory, sequence)) return VORNIX_ERROR_ARGUMENT;
  return vornix::Guarded(VORNIX_ERROR_VERSION_REFUSED, [&] {
    if (!vornix::VerifyVersionDirectory(directory, sequence)) return VORNIX_ERROR_VERSION_REFUSED;
    // The bootstrap starts the launcher in its version directory, so that is where a relative
    // interpreter of a script is looked up.
    const std::string launcher = vornix::JoinPath(directory, "launcher.exe");
    if (!vornix::platform::CanExecute(launcher, directory)) return VORNIX_ERROR_VERSION_REFUSED;
    return VORNIX_OK;
  });
}

vornix_status vornix_place_staged_version(const char* root, const char* directory,
                                          uint64_t sequence) {
  if (!vornix::ValidRoot(root) || !vornix::ValidStagedArguments(directory, sequence)) {
    return VORNIX_ERROR_ARGUMENT;
  }
  return vornix::Guarded(VORNIX_ERROR_MOVE_FAILED, [&] {
    return vornix::WithResolvedRoot(root, [&](const std::string& resolved) {
      if (!vornix::platform::IsDirectory(directory)) return VORNIX_ERROR_ARGUMENT;
      if (!vornix::ManifestNamesSequence(directory, sequence)) return VORNIX_ERROR_VERSION_REFUSED;
      const std::string target = vornix::VersionDirectory(resolved, sequence);
      // Found early, before the whole tree is flushed for nothing; the move still never replaces.
      if (vornix::platform::PathExists(target)) return VORNIX_ERROR_VERSION_EXISTS;
      if (!vornix::platform::SyncDirectoryTree(directory) ||
          !vornix::platform::MakeDirectoryDurably(vornix::JoinPath(resolved, "versions"))) {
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
      return VORNIX_ERROR_MOVE_FAILED;
    });
  });
}

vornix_status vornix_state_promote(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                   vornix_state* saved) {
  if (!vornix::ValidRoot(root) || sequence == 0) return VORNIX_ERROR_ARGUMENT;
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    return vornix::ChangeLocked(
        root, timeout_ms, 1, saved, [&](const std::string& resolved, vornix::StateRecord& record) {
          // A bad version is refused before its files are hashed for nothing.
          if (record.bad == sequence) return vornix::Decision{VORNIX_ERROR_VERSION_BAD, false};
          if (!vornix::VerifyVersion(resolved, sequence)) {
            return vornix::Decision{VORNIX_ERROR_VERSION_REFUSED, false};
          }
          const bool changed =
              vornix::PromoteVersion(record, sequence) == vornix::PromoteChange::kPromoted;
          return vornix::Decision{VORNIX_OK, changed};
        });
  });
}

vornix_status vornix_state_confirm(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                   vornix_state* saved) {
  if (!vornix::ValidRoot(root) || sequence == 0) return VORNIX_ERROR_ARGUMENT;
  // Two saves: the first puts the confirmed record in state.txt, the second rotates it into
  // state.bak as well, so that no recovery can find the version pending there.
  constexpr int kSaves = 2;
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    return vornix::ChangeLocked(
        root, timeout_ms, kSaves, saved, [&](const std::string&, vornix::StateRecord& record) {
          if (vornix::ConfirmVersion(record, sequence) != vornix::ConfirmChange::kConfirmed) {
            return vornix::Decision{VORNIX_ERROR_NOT_CURRENT, false};
          }
          return vornix::Decision{VORNIX_OK, true};
        });
  });
}

}  // extern "C"
