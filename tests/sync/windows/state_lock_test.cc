// The state lock's Windows form: a named mutex, whose name folds the root as Windows paths fold.
// A Windows mutex is owned by a thread and taken again by its owner at once, so every contender
// here is another thread.
#include "sync/state_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "support/lock_holder.h"

namespace vornix {
namespace {

using testing::LockTestRoot;
using testing::TakenByAnotherThread;

TEST(StateLockTest, RootsThatFoldToTheSameNameShareOneLock) {
  StateLock held("state", LockTestRoot() + "\\Client\xC3\x89", 0);
  ASSERT_TRUE(held.IsHeld());
  // ASCII letters fold; U+00C9 against U+00E9 does not.
  EXPECT_FALSE(TakenByAnotherThread(LockTestRoot() + "\\cLIENT\xC3\x89", 0));
  EXPECT_TRUE(TakenByAnotherThread(LockTestRoot() + "\\Client\xC3\xA9", 0));
  EXPECT_TRUE(TakenByAnotherThread(LockTestRoot() + "\\Client", 0));
}

}  // namespace
}  // namespace vornix
