// The Windows launch event: a manual-reset named event in the session's namespace, gone with its
// last handle.

#include "platform/named_objects.h"

#include <windows.h>

#include <string>
#include <utility>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/windows/object_directory.h"

namespace vornix::platform {

bool NamedEvent::Create(const std::string& object_name) {
  if (valid()) return false;
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  if (InjectFault(FaultCall::kCreateEvent)) return false;
  // Manual reset, not signalled: once the launcher sets it, it stays set.
  UniqueObjectHandle handle(CreateEventW(nullptr, TRUE, FALSE, wide.c_str()));
  if (!handle.valid()) {
    Refuse([&] { return "cannot create the event " + object_name; });
    return false;
  }
  handle_ = std::move(handle);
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
  UniqueObjectHandle handle(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str()));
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
  if (SetEvent(handle.get()) == 0) {
    Refuse([&] { return "the event " + object_name + " cannot be set"; });
    return SignalResult::kFailed;
  }
  return SignalResult::kSignalled;
}

// The kernel removes the event with its last handle; nothing is left behind to remove.
void NamedEvent::Close() { handle_.Reset(); }

}  // namespace vornix::platform
