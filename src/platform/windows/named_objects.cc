#include "platform/named_objects.h"

#include <windows.h>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

constexpr char kLocalPrefix[] = "Local\\";

// The kernel takes the name as it is; only a name outside the session's Local\ namespace, or one
// that is not WTF-8, is refused here, as on Linux.
bool WideObjectName(const std::string& object_name, std::wstring& wide) {
  const std::string prefix = kLocalPrefix;
  if (object_name.compare(0, prefix.size(), prefix) != 0 || object_name.size() == prefix.size()) {
    Refuse([&] { return "object name " + object_name + " does not start with Local\\"; });
    return false;
  }
  if (!WidenWtf8(object_name, wide)) {
    Refuse([&] { return "object name " + object_name + " is not WTF-8 text"; });
    return false;
  }
  return true;
}

}  // namespace

// Windows keeps named objects in the session's own namespace: there is no directory to name.
bool ObjectDirectory(std::string&) { return false; }

bool NamedObjectsAreFiles() { return false; }

bool ObjectPath(const std::string& object_name, std::string& path) {
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  path = object_name;
  return true;
}

bool OpenNamedMutex(const std::string& object_name, NamedMutex& mutex) {
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  // Created or opened: which of the two happened is not looked at.
  UniqueHandle handle = AdoptHandle(CreateMutexW(nullptr, FALSE, wide.c_str()));
  if (!handle.valid()) {
    Refuse([&] { return "cannot create or open the mutex " + object_name; });
    return false;
  }
  mutex.lock = std::move(handle);
  return true;
}

bool LockNamedMutex(NamedMutex& mutex, unsigned timeout_ms) {
  if (!mutex.valid()) return false;
  switch (WaitForSingleObject(ToHandle(mutex.lock), timeout_ms)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_ABANDONED:
      // The previous owner ended while holding it; the state files' rotation copes with
      // whatever it left, so the lock counts as taken.
      return true;
    case WAIT_TIMEOUT:
      Refuse([&] {
        return "the lock is held by another process; gave up after " + std::to_string(timeout_ms) +
               " ms";
      });
      return false;
    default:
      Refuse("the wait for the mutex failed");
      return false;
  }
}

void UnlockNamedMutex(NamedMutex& mutex) {
  if (mutex.valid()) ReleaseMutex(ToHandle(mutex.lock));
}

bool CreateNamedEvent(const std::string& object_name, UniqueFd& event) {
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  if (InjectFault(FaultCall::kMkfifo)) return false;
  // Manual reset, not signalled: once the launcher sets it, it stays set.
  UniqueHandle handle = AdoptHandle(CreateEventW(nullptr, TRUE, FALSE, wide.c_str()));
  if (!handle.valid()) {
    Refuse([&] { return "cannot create the event " + object_name; });
    return false;
  }
  event = std::move(handle);
  return true;
}

bool SignalNamedEvent(const std::string& object_name) {
  return SignalNamedEventReporting(object_name) == SignalResult::kSignalled;
}

SignalResult SignalNamedEventReporting(const std::string& object_name) {
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return SignalResult::kFailed;
  if (InjectFault(FaultCall::kOpen)) return SignalResult::kFailed;
  // The right to set it and nothing more: the launcher never waits on it or resets it.
  UniqueHandle handle = AdoptHandle(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str()));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    Refuse([&] {
      const char* why = error == ERROR_FILE_NOT_FOUND   ? "does not exist: nobody is waiting for it"
                        : error == ERROR_INVALID_HANDLE ? "names an object that is not an event"
                                                        : "cannot be opened";
      return "the event " + object_name + " " + why;
    });
    return error == ERROR_FILE_NOT_FOUND ? SignalResult::kNoSuchEvent : SignalResult::kFailed;
  }
  if (InjectFault(FaultCall::kWrite)) return SignalResult::kFailed;
  if (SetEvent(ToHandle(handle)) == 0) {
    Refuse([&] { return "the event " + object_name + " cannot be set"; });
    return SignalResult::kFailed;
  }
  return SignalResult::kSignalled;
}

// The kernel removes the event with its last handle; nothing is left behind to remove.
void CloseNamedEvent(const std::string&, UniqueFd& event) { event.Reset(); }

}  // namespace vornix::platform
