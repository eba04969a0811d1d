#ifndef VORNIX_SYNC_STATE_LOCK_H_
#define VORNIX_SYNC_STATE_LOCK_H_

// The state lock, which every program holds while it reads or writes the state files. It lives in
// the sync layer with the object names, below both the state layer and the hand-off.

#include <string>

#include "platform/named_objects.h"

namespace vornix {

inline constexpr unsigned kStateLockTimeoutMs = 5000;

// Scoped owner of the named mutex that serialises work on the state files. On Linux the mutex is
// a lock file in the user's object directory locked with flock.
class StateLock {
 public:
  // Creates or opens the mutex named ObjectName(purpose, root) and waits up to timeout_ms for it.
  StateLock(const std::string& purpose, const std::string& root, unsigned timeout_ms);
  // Releases the mutex when held, then closes it.
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  bool IsHeld() const { return held_; }
  // Whether the mutex was made or opened, and so waited for: a lock that is not held and was
  // not made (an object directory that fails its checks, a lock file that cannot be opened) had
  // nothing to wait for, and no later try goes better by itself.
  bool WasMade() const { return mutex_.valid(); }

 private:
  platform::NamedMutex mutex_;
  bool held_ = false;
};

}  // namespace vornix

#endif  // VORNIX_SYNC_STATE_LOCK_H_
