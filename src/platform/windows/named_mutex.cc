// The Windows state lock: a named mutex in the session's namespace, an abandoned one counting as
// taken.

#include "platform/named_objects.h"

#include <windows.h>

#include <string>
#include <utility>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/refusal_reason.h"
#include "platform/windows/object_directory.h"

namespace vornix::platform {

bool NamedMutex::Open(const std::string& object_name) {
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  // Created or opened: which of the two happened is not looked at.
  UniqueObjectHandle handle(CreateMutexW(nullptr, FALSE, wide.c_str()));
  if (!handle.valid()) {
    Refuse([&] { return "cannot create or open the mutex " + object_name; });
    return false;
  }
  lock_ = std::move(handle);
  return true;
}

bool NamedMutex::Lock(unsigned timeout_ms) {
  if (!valid()) return false;
  switch (WaitForSingleObject(lock_.get(), timeout_ms)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_ABANDONED:
      // The previous owner ended while holding it; the state files' rotation copes with
      // whatever it left, so the lock counts as taken.
      return true;
    case WAIT_TIMEOUT:
      RefuseFor(RefusalReason::kLockHeld, std::string(), timeout_ms);
      return false;
    default:
      Refuse("the wait for the mutex failed");
      return false;
  }
}

void NamedMutex::Unlock() {
  if (valid()) ReleaseMutex(lock_.get());
}

bool NamedMutex::Probe(Holders& holders) {
  if (!valid()) return false;
  holders = {};
  switch (WaitForSingleObject(lock_.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      ReleaseMutex(lock_.get());
      return true;
    case WAIT_TIMEOUT:
      holders.lock = true;
      return true;
    default:
      return false;
  }
}

}  // namespace vornix::platform
