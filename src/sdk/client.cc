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
#include "platform/file.h"
#include "platform/named_objects.h"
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
    case VORNIX_ERROR_TRUST_REFUSED:
      return "the trust statement does not verify against the built-in root key; nothing was "
             "written";
    case VORNIX_ERROR_TRUST_NOT_NEWER:
      return "the trust statement's serial is not above the installed one's; nothing was written";
  }
  return "unknown status";
}

const char* vornix_client_version(void) { return vornix::kProjectVersion; }

vornix_status vornix_report_launcher_ready(void) {
  return vornix::Guarded(VORNIX_ERROR_NOT_SIGNALLED, [] {
    return vornix::ReportLauncherReady() ? VORNIX_OK : VORNIX_ERROR_NOT_SIGNALLED;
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
    vornix::StateLock lock("state", root, timeout_ms);
    if (!lock.IsHeld()) return VORNIX_ERROR_LOCK_TIMEOUT;
    vornix::StateRecord record;
    if (!vornix::LoadState(root, record)) return VORNIX_ERROR_STATE_UNREADABLE;
    *state = vornix::ToC(record);
    return VORNIX_OK;
  });
}

vornix_status vornix_state_update(const char* root, uint32_t timeout_ms,
                                  vornix_state_change_fn change, void* user, vornix_state* saved) {
  if (!vornix::ValidRoot(root) || change == nullptr) return VORNIX_ERROR_ARGUMENT;
  return vornix::Guarded(VORNIX_ERROR_SAVE_FAILED, [&] {
    vornix::StateLock lock("state", root, timeout_ms);
    if (!lock.IsHeld()) return VORNIX_ERROR_LOCK_TIMEOUT;
    vornix::StateRecord record;
    if (!vornix::LoadState(root, record) && !vornix::IsFreshInstall(root)) {
      return VORNIX_ERROR_STATE_UNREADABLE;
    }
    vornix_state changed = vornix::ToC(record);
    if (change(&changed, user) != 0) return VORNIX_ERROR_CANCELLED;
    const vornix::StateRecord result = vornix::FromC(changed);
    if (!vornix::SatisfiesStateInvariants(result)) return VORNIX_ERROR_INVARIANT_BROKEN;
    if (!vornix::SaveState(root, result)) return VORNIX_ERROR_SAVE_FAILED;
    if (saved != nullptr) *saved = changed;
    return VORNIX_OK;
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
    const auto* text = static_cast<const uint8_t*>(statement);
    const auto* sig = static_cast<const uint8_t*>(signature);
    switch (vornix::InstallTrustStatement(root, vornix::ByteBuffer(text, text + statement_size),
                                          vornix::ByteBuffer(sig, sig + signature_size),
                                          timeout_ms)) {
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
}

size_t vornix_state_lock_path(const char* root, char* buffer, size_t size) {
  if (!vornix::ValidRoot(root)) return 0;
  try {
    std::string path;
    if (!vornix::platform::ObjectPath(vornix::ObjectName("state", root), path)) return 0;
    if (buffer != nullptr && path.size() < size) std::memcpy(buffer, path.c_str(), path.size() + 1);
    return path.size();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // extern "C"
