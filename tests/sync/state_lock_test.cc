// The state lock against another process that holds it: the timed wait, a holder that lets go,
// and one that ends without letting go.
#include "sync/state_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/fault.h"
#include "support/fault_injector.h"
#include "support/lock_holder.h"

namespace vornix {
namespace {

using Clock = std::chrono::steady_clock;
using testing::LockHolder;
using testing::LockTestRoot;
using testing::TakenByAnotherThread;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(StateLockTest, WaitsTheWholeTimeOutWhileAnotherProcessHoldsIt) {
  LockHolder holder(LockTestRoot());
  ASSERT_TRUE(holder.WaitUntilHeld());
  constexpr unsigned kTimeOutMs = 300;
  const Clock::time_point start = Clock::now();
  {
    StateLock lock("state", LockTestRoot(), kTimeOutMs);
    EXPECT_FALSE(lock.IsHeld());
  }
  const long long waited = MillisecondsSince(start);
  EXPECT_GE(waited, kTimeOutMs - testing::WaitMayEndEarlyMs());
  EXPECT_LT(waited, kTimeOutMs + 2'700);

  // A lock that was not held released nothing: the holder still has it.
  EXPECT_FALSE(TakenByAnotherThread(LockTestRoot(), 0));
  holder.Release();
  EXPECT_EQ(holder.Reap().exit_code, 0);
  EXPECT_TRUE(TakenByAnotherThread(LockTestRoot(), 0));
}

TEST(StateLockTest, WaiterTakesTheLockWhenTheHolderReleasesIt) {
  LockHolder holder(LockTestRoot(), 300);
  ASSERT_TRUE(holder.WaitUntilHeld());
  const Clock::time_point start = Clock::now();
  {
    StateLock lock("state", LockTestRoot(), kStateLockTimeoutMs);
    EXPECT_TRUE(lock.IsHeld());
  }
  EXPECT_LT(MillisecondsSince(start), 3'000);
  EXPECT_EQ(holder.Reap().exit_code, 0);
}

// A holder killed, or ended without letting go (on Windows that abandons the mutex): the lock is
// free at once, and the one who takes it lets go of it again.
TEST(StateLockTest, AHolderThatEndsWithoutLettingGoLeavesTheLockFree) {
  struct Case {
    const char* how;
    bool kill;
  };
  for (const Case& c : {Case{"killed", true}, Case{"ended holding it", false}}) {
    SCOPED_TRACE(c.how);
    LockHolder holder(LockTestRoot(), 30'000,
                      c.kill ? LockHolder::Ending::kRelease : LockHolder::Ending::kExitHolding);
    ASSERT_TRUE(holder.WaitUntilHeld());
    if (c.kill) {
      holder.Kill();
      const testing::ProgramResult ended = holder.Reap();
      EXPECT_FALSE(ended.timed_out);
      EXPECT_NE(ended.exit_code, 0) << "the holder ended by itself";
    } else {
      holder.Release();
      EXPECT_EQ(holder.Reap().exit_code, 0);
    }
    const Clock::time_point start = Clock::now();
    {
      StateLock lock("state", LockTestRoot(), kStateLockTimeoutMs);
      EXPECT_TRUE(lock.IsHeld());
    }
    EXPECT_LT(MillisecondsSince(start), 1'000);
    EXPECT_TRUE(TakenByAnotherThread(LockTestRoot(), 0));
  }
}

TEST(StateLockTest, LockThatCannotBeMadeIsNotHeldAndDoesNotWait) {
  testing::UnmakeableLock unmakeable = testing::MakeUnmakeableLock(LockTestRoot());
  struct Case {
    const char* what;
    std::string purpose;
    std::string root;
    bool fail_open;
  };
  const Case cases[] = {
      {unmakeable.what, unmakeable.purpose, unmakeable.root, false},
      {"open fails", "state", LockTestRoot(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FaultInjector faults;
    if (c.fail_open) faults.FailAll(platform::FaultCall::kOpen);
    const Clock::time_point start = Clock::now();
    {
      StateLock lock(c.purpose, c.root, kStateLockTimeoutMs);
      EXPECT_FALSE(lock.IsHeld());
    }
    EXPECT_LT(MillisecondsSince(start), 1'000);
  }
}

}  // namespace
}  // namespace vornix
