// The Windows form of event_probe.h: a wait on the named event, and an unnamed event standing in
// for it.

#include "support/event_probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/named_objects.h"
#include "platform/windows/wide.h"

namespace vornix::testing {

// A timeout and a failed wait both give false.
bool WaitForEvent(const platform::UniqueObjectHandle& event, int timeout_ms) {
  return WaitForSingleObject(event.get(), static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
}

std::string ProcessOwnSuffix() { return "-" + std::to_string(GetCurrentProcessId()); }

StandInEvent::StandInEvent() {
  // Manual reset and unsignalled at first, so after Signal the event stays set for every later
  // wait.
  waited_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!waited_.valid()) ADD_FAILURE() << "CreateEventW: error " << GetLastError();
}

void StandInEvent::Signal() {
  if (SetEvent(waited_.get()) == 0) {
    ADD_FAILURE() << "SetEvent: error " << GetLastError();
  }
}

void ForEachUnusableEvent(
    const std::function<void(const char* what, const platform::UniqueObjectHandle& event)>& check) {
  check("no handle at all", platform::UniqueObjectHandle());
  // A signalled event, opened again without the right to wait on it.
  const std::string name = "Local\\vornix-test-wait" + ProcessOwnSuffix();
  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(name));
  std::wstring wide;
  ASSERT_TRUE(platform::WidenWtf8(name, wide));
  // EVENT_MODIFY_STATE leaves out SYNCHRONIZE: SetEvent works, but a wait is refused. Since the
  // event is signalled, a wait that fails does so for the missing right.
  platform::UniqueObjectHandle no_wait(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str()));
  ASSERT_TRUE(no_wait.valid());
  SetEvent(no_wait.get());
  check("a handle without the right to wait on it", no_wait);
}

}  // namespace vornix::testing
