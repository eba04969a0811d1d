// The Linux form of event_probe.h: the launch event's FIFO polled, and a pipe standing in for it.

#include "support/event_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vornix::testing {

// Waits for events with poll and supplies pipes that act as events. StandInEvent's signal is a
// byte in its pipe that nothing here reads, so the event stays signalled for later waits.
bool WaitForEvent(const platform::UniqueObjectHandle& event, int timeout_ms) {
  struct pollfd p = {event.get(), POLLIN, 0};
  // A hang-up without data sets POLLHUP but not POLLIN, so a pipe whose writer has gone counts as
  // not signalled.
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

std::string ProcessOwnSuffix() { return "-" + std::to_string(getpid()); }

StandInEvent::StandInEvent() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  waited_.Reset(fds[0]);
  signalling_.Reset(fds[1]);
}

void StandInEvent::Signal() {
  if (write(signalling_.get(), "1", 1) != 1) ADD_FAILURE() << "write: " << std::strerror(errno);
}

void ForEachUnusableEvent(
    const std::function<void(const char* what, const platform::UniqueObjectHandle& event)>& check) {
  {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    platform::UniqueObjectHandle stale(fds[0]);
    check("a descriptor number that is no longer open", stale);
    // The number was closed above and may since belong to another descriptor, so the handle must
    // give it up instead of closing it.
    stale.Release();
  }
  {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    platform::UniqueObjectHandle read_end(fds[0]);
    close(fds[1]);
    check("a pipe whose writer has gone", read_end);
  }
}

}  // namespace vornix::testing
