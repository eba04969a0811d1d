#ifndef VORNIX_TESTS_SUPPORT_EVENT_PROBE_H_
#define VORNIX_TESTS_SUPPORT_EVENT_PROBE_H_

// How tests look at a launch event and stand in for one, with one form per platform.

#include <functional>
#include <string>

#include "platform/unique_handle.h"

namespace vornix::testing {

// Waits at most timeout_ms until a named event made by platform::NamedEvent is signalled (its
// handle()); true when it is. The Linux form polls the FIFO, the Windows form waits on the event.
bool WaitForEvent(const platform::UniqueObjectHandle& event, int timeout_ms);
// The same without waiting.
inline bool IsEventSignalled(const platform::UniqueObjectHandle& event) {
  return WaitForEvent(event, 0);
}

// A name suffix of this test process's own ("...-<process id>"), so that test programs run in
// parallel under one runtime directory or one wineserver never meet.
std::string ProcessOwnSuffix();

// An event of this process alone that stands in for the launch event in a wait: on Linux a pipe
// whose read end becomes readable once a byte is written, on Windows an unnamed manual-reset
// event.
class StandInEvent {
 public:
  StandInEvent();
  // What a wait is given.
  const platform::UniqueObjectHandle& waited() const { return waited_; }
  void Signal();

 private:
  platform::UniqueObjectHandle waited_;
  platform::UniqueObjectHandle signalling_;
};

// Calls check with each event a wait cannot use, one after the other, and with what it is:
// on Linux a descriptor number that is no longer open and a pipe whose writer has gone, on
// Windows no handle at all and a handle without the right to wait on it.
void ForEachUnusableEvent(
    const std::function<void(const char* what, const platform::UniqueObjectHandle& event)>& check);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_EVENT_PROBE_H_
