// The state lock's Linux form: flock on a lock file in the object directory, whose timed wait
// uses no signal at all.
#include "sync/state_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/named_objects.h"
#include "support/child_mode.h"
#include "support/lock_holder.h"
#include "support/run_program.h"
#include "sync/object_name.h"

namespace vornix {
namespace {

using testing::LockTestRoot;

// Many timed waits that each run out at once, against a lock this process holds through another
// descriptor: a time-out signal lost just before flock blocks would hang here, and one left queued
// after the wait would end the process. Ends with 0 only when every wait gave up as it should.
VORNIX_CHILD_MODE(short_waits) {
  if (args.size() != 1) return 2;
  const std::string name = ObjectName("state", args[0]);
  platform::UniqueFd holder;
  platform::UniqueFd waiter;
  if (!platform::OpenNamedMutex(name, holder) || !platform::OpenNamedMutex(name, waiter)) return 3;
  if (!platform::LockNamedMutex(holder, 0)) return 4;
  for (int round = 0; round < 300; ++round) {
    if (platform::LockNamedMutex(waiter, 1 + round % 3)) return 5;
  }
  return 0;
}

TEST(StateLockTest, TheTimedWaitLeavesNoSignalHandlerOrMaskBehind) {
  testing::LockHolder holder(LockTestRoot());
  ASSERT_TRUE(holder.WaitUntilHeld());

  struct sigaction before[64];
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
    sigaction(signo, nullptr, &before[signo - SIGRTMIN]);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  {
    StateLock lock("state", LockTestRoot(), 300);
    EXPECT_FALSE(lock.IsHeld());
  }
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
    struct sigaction after;
    sigaction(signo, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before[signo - SIGRTMIN].sa_handler) << "signal " << signo;
  }
  sigset_t mask_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  for (int signo = 1; signo <= SIGRTMAX; ++signo) {
    EXPECT_EQ(sigismember(&mask_after, signo), sigismember(&mask_before, signo)) << signo;
  }
}

TEST(StateLockTest, ShortTimeOutsNeverHangOrLeaveASignalBehind) {
  EXPECT_EQ(
      testing::RunProgram(testing::ChildArgv("short_waits", {LockTestRoot()}), 10'000).exit_code,
      0);
}

TEST(StateLockTest, RootsThatFoldToTheSameNameShareOneLock) {
  StateLock held("state", "/games/Client", 0);
  ASSERT_TRUE(held.IsHeld());
  {
    StateLock same("state", "/games/client", 0);
    EXPECT_FALSE(same.IsHeld());
  }
  StateLock other_root("state", "/games/\xC3\x89", 0);
  EXPECT_TRUE(other_root.IsHeld());
  StateLock other_purpose("launch", "/games/client", 0);
  EXPECT_TRUE(other_purpose.IsHeld());

  // The lock file stays when the lock ends; other programs lock the same file.
  std::string path;
  ASSERT_TRUE(platform::ObjectPath(ObjectName("state", "/games/client"), path));
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vornix
