// The state lock over the platform's named mutex.

#include "sync/state_lock.h"

#include "platform/file.h"
#include "platform/named_objects.h"
#include "sync/object_name.h"

namespace vornix {

// A save's two replacing moves may each wait for a scanner to let go of a file while the lock is
// held; together they must stay well inside what another program waits for the lock.
static_assert(2 * platform::kMoveAttempts * platform::kMoveRetryPauseMs <= kStateLockTimeoutMs / 2);

StateLock::StateLock(const std::string& purpose, const std::string& root, unsigned timeout_ms) {
  if (!mutex_.Open(ObjectName(purpose, root))) return;
  held_ = mutex_.Lock(timeout_ms);
}

// The descriptor closes after this body, when mutex_ ends: unlock first, then close.
StateLock::~StateLock() {
  if (held_) mutex_.Unlock();
}

}  // namespace vornix
