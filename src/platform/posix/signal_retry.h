#ifndef VORNIX_PLATFORM_POSIX_SIGNAL_RETRY_H_
#define VORNIX_PLATFORM_POSIX_SIGNAL_RETRY_H_

// RetryAfterSignal, the one retry of a call that a signal interrupted (EINTR), for every system
// call of the POSIX backend. Portable code never includes this header.

#include <cerrno>

namespace vornix::platform {

// Makes call again for as long as it fails with EINTR, and returns what the last call returned;
// errno is the last call's too. Every system call that the layer retries fails with -1, so that
// is the failure this looks for. Nothing in it allocates or locks, so a child between fork and
// exec may use it.
template <typename Call>
auto RetryAfterSignal(Call&& call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_SIGNAL_RETRY_H_
