#include "app/bootstrap.h"

#include "launch/launch.h"
#include "manifest/version_check.h"
#include "sync/state_lock.h"

namespace vornix {

// The interim sequence until state loading, verification and rollback land: it proves that the
// state lock can be taken and released, then hands off to the baseline version.
bool RunBootstrap(const std::string& root, bool resume) {
  {
    StateLock lock("state", root, kStateLockTimeoutMs);
    if (!lock.IsHeld()) return false;
  }
  return LaunchVersion(root, kBaselineSequence, resume);
}

}  // namespace vornix
