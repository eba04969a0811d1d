#include "sync/state_lock.h"

#include "platform/named_objects.h"
#include "sync/object_name.h"

namespace vornix {

StateLock::StateLock(const std::string& purpose, const std::string& root, unsigned timeout_ms) {
  if (!platform::OpenNamedMutex(ObjectName(purpose, root), mutex_)) return;
  held_ = platform::LockNamedMutex(mutex_, timeout_ms);
}

// The descriptor closes after this body, when mutex_ ends: unlock first, then close.
StateLock::~StateLock() {
  if (held_) platform::UnlockNamedMutex(mutex_);
}

}  // namespace vornix
