// The Linux parts of the lock holder: a root of the test's own, how early a wait may end, and a
// lock that cannot be made.

#include "support/lock_holder.h"

#include "support/event_probe.h"

namespace vornix::testing {

std::string LockTestRoot() { return "/games/state-lock-test" + ProcessOwnSuffix(); }

int WaitMayEndEarlyMs() { return 0; }

UnmakeableLock MakeUnmakeableLock(const std::string& root) {
  return {"a purpose that is no file name", "state/x", root, nullptr};
}

}  // namespace vornix::testing
