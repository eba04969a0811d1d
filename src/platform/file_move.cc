// The retry of the replacing move, the same on both platforms above MoveFileDurablyOnce.
#include <chrono>
#include <string>
#include <thread>

#include "platform/fault.h"
#include "platform/file.h"

namespace vornix::platform {

bool MoveFileDurably(const std::string& from, const std::string& to) {
  for (int attempt = 1;; ++attempt) {
    const FileMoveResult result = InjectFault(FaultCall::kRenameHeldOpen)
                                      ? FileMoveResult::kHeldOpen
                                      : MoveFileDurablyOnce(from, to);
    if (result != FileMoveResult::kHeldOpen) return result == FileMoveResult::kMoved;
    if (attempt == kMoveAttempts) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kMoveRetryPauseMs));
  }
}

}  // namespace vornix::platform
