// The state lock's Linux form: flock on a lock file in the object directory, whose timed wait
// uses no signal at all.
#include "sync/state_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_objects.h"
#include "support/child_mode.h"
#include "support/lock_holder.h"
#include "support/run_program.h"
#include "sync/object_name.h"

namespace vornix {
namespace {

using Clock = std::chrono::steady_clock;
using testing::LockTestRoot;

// Many timed waits that each run out at once, against a lock this process holds through another
// descriptor: a time-out signal lost just before flock blocks would hang here, and one left queued
// after the wait would end the process. Ends with 0 only when every wait gave up as it should.
VORNIX_CHILD_MODE(short_waits) {
  if (args.size() != 1) return 2;
  const std::string name = ObjectName("state", args[0]);
  platform::NamedMutex holder;
  platform::NamedMutex waiter;
  if (!holder.Open(name) || !waiter.Open(name)) return 3;
  if (!holder.Lock(0)) return 4;
  for (int round = 0; round < 300; ++round) {
    if (waiter.Lock(1 + round % 3)) return 5;
  }
  return 0;
}

// Takes the state lock for args[0] again and again for args[1] milliseconds, holding it about a
// millisecond each time and asking for it again at once, as an updater that saves and reads back
// in a loop does. Signals the event args[2] once it has held it the first time.
VORNIX_CHILD_MODE(retake_state_lock) {
  if (args.size() != 3) return 2;
  const Clock::time_point end =
      Clock::now() + std::chrono::milliseconds(std::atoi(args[1].c_str()));
  bool said = false;
  while (Clock::now() < end) {
    StateLock lock("state", args[0], kStateLockTimeoutMs);
    if (!lock.IsHeld()) return 3;
    if (!said && !platform::SignalNamedEvent(args[2])) return 4;
    said = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// Two processes that ask for the lock again the moment they release it must not keep a third
// one waiting: a waiter that only tried now and then would find it held every time.
TEST(StateLockTest, AWaiterIsNotStarvedByHoldersThatTakeItAgainAtOnce) {
  testing::LockHolder first("retake_state_lock", {LockTestRoot(), "4000"});
  testing::LockHolder second("retake_state_lock", {LockTestRoot(), "4000"});
  ASSERT_TRUE(first.WaitUntilHeld());
  ASSERT_TRUE(second.WaitUntilHeld());
  for (int round = 0; round < 5; ++round) {
    StateLock lock("state", LockTestRoot(), 1'000);
    EXPECT_TRUE(lock.IsHeld()) << "round " << round;
  }
  EXPECT_EQ(first.Reap().exit_code, 0);
  EXPECT_EQ(second.Reap().exit_code, 0);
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
