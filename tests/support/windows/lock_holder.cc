// The Windows parts of the lock holder: a root of the test's own, how early a wait may end, and a
// mutex that cannot be made.

#include "support/lock_holder.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/named_objects.h"
#include "support/event_probe.h"
#include "sync/object_name.h"

namespace vornix::testing {

std::string LockTestRoot() { return "C:\\state-lock-test" + ProcessOwnSuffix(); }

int WaitMayEndEarlyMs() { return 20; }

UnmakeableLock MakeUnmakeableLock(const std::string& root) {
  UnmakeableLock lock{"the mutex's name taken by an event", "state", root + "\\taken", {}};
  lock.squatter = std::make_unique<platform::NamedEvent>();
  // Events and mutexes share one namespace, so no mutex can take this name while the squatter
  // lives; the returned lock owns it.
  EXPECT_TRUE(lock.squatter->Create(ObjectName("state", lock.root)));
  return lock;
}

}  // namespace vornix::testing
