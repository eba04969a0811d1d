// The state lock's Windows form: a named mutex shared with other processes. A Windows mutex is
// owned by a thread and taken again by its owner at once, so every contender here is another
// thread or another process.
#include "sync/state_lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/fault.h"
#include "platform/named_objects.h"
#include "platform/windows/wide.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/run_program.h"
#include "sync/object_name.h"

namespace vornix {
namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A root of this test process's own, so that parallel runs under one wineserver never meet.
std::string Root() { return "C:\\state-lock-test-" + std::to_string(GetCurrentProcessId()); }

std::string EventName(const std::string& what) {
  return "Local\\vornix-test-" + std::to_string(GetCurrentProcessId()) + "-" + what;
}

bool WaitEvent(const platform::NamedEvent& event, DWORD bound_ms) {
  return WaitForSingleObject(event.handle().get(), bound_ms) == WAIT_OBJECT_0;
}

// Takes the state lock for args[0], sets the event args[1] once it is held, then waits (at most
// a minute) for the event args[2]. With args[3] "release" it ends the lock normally; with "exit"
// it ends the process while it still owns the mutex, which abandons it.
VORNIX_CHILD_MODE(hold_state_lock) {
  if (args.size() != 4) return 2;
  StateLock lock("state", args[0], kStateLockTimeoutMs);
  if (!lock.IsHeld()) return 3;
  if (!platform::SignalNamedEvent(args[1])) return 4;
  std::wstring release;
  platform::WidenWtf8(args[2], release);
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, release.c_str());
  if (event != nullptr) WaitForSingleObject(event, 60000);
  if (args[3] == "exit") ExitProcess(0);  // no destructor runs: the mutex is never released
  return 0;
}

// Tells whether the lock of root can be taken now, from a thread that owns nothing.
bool TakenByAnotherThread(const std::string& root, unsigned timeout_ms) {
  bool held = false;
  std::thread([&] { held = StateLock("state", root, timeout_ms).IsHeld(); }).join();
  return held;
}

// A child process that holds the state lock until it is told to end.
class LockHolder {
 public:
  explicit LockHolder(const std::string& end) {
    EXPECT_TRUE(held_.Create(EventName("held")));
    EXPECT_TRUE(release_.Create(EventName("release")));
    pid_ = testing::StartProgram(testing::ChildArgv(
        "hold_state_lock", {Root(), EventName("held"), EventName("release"), end}));
  }
  ~LockHolder() {
    if (pid_ > 0) Kill();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool WaitUntilHeld() { return WaitEvent(held_, 20000); }
  void Release() { SetEvent(release_.handle().get()); }
  // Its exit code, or -1 when it did not end within the bound.
  int Reap() {
    testing::ProgramResult result = testing::WaitProgram(pid_, 20000);
    pid_ = -1;
    return result.exited ? result.exit_code : -1;
  }
  void Kill() {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_));
    if (process != nullptr) {
      TerminateProcess(process, 9);
      CloseHandle(process);
    }
    Reap();
  }

 private:
  platform::NamedEvent held_;
  platform::NamedEvent release_;
  int pid_ = -1;
};

TEST(StateLockTest, WaitsTheWholeTimeOutWhileAnotherProcessHoldsIt) {
  LockHolder holder("release");
  ASSERT_TRUE(holder.WaitUntilHeld());
  const Clock::time_point start = Clock::now();
  {
    StateLock lock("state", Root(), kStateLockTimeoutMs);
    EXPECT_FALSE(lock.IsHeld());
  }
  const long long waited = MillisecondsSince(start);
  // The system's timer may end a wait up to a tick early.
  EXPECT_GE(waited, kStateLockTimeoutMs - 20);
  EXPECT_LT(waited, kStateLockTimeoutMs + 2000);

  // A lock that was not held released nothing: the holder still has it.
  EXPECT_FALSE(TakenByAnotherThread(Root(), 0));
  holder.Release();
  EXPECT_EQ(holder.Reap(), 0);
  EXPECT_TRUE(TakenByAnotherThread(Root(), 0));
}

TEST(StateLockTest, WaiterTakesTheLockWhenTheHolderReleasesIt) {
  LockHolder holder("release");
  ASSERT_TRUE(holder.WaitUntilHeld());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Release();
  });
  const Clock::time_point start = Clock::now();
  StateLock lock("state", Root(), kStateLockTimeoutMs);
  const long long waited = MillisecondsSince(start);
  release.join();
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(holder.Reap(), 0);
}

TEST(StateLockTest, MutexAbandonedByItsHolderIsTakenAtOnce) {
  struct Case {
    const char* how;
    bool kill;
  };
  for (const Case& c : {Case{"killed", true}, Case{"ended without releasing", false}}) {
    SCOPED_TRACE(c.how);
    LockHolder holder("exit");
    ASSERT_TRUE(holder.WaitUntilHeld());
    if (c.kill) {
      holder.Kill();
    } else {
      holder.Release();
      EXPECT_EQ(holder.Reap(), 0);
    }
    const Clock::time_point start = Clock::now();
    {
      StateLock lock("state", Root(), kStateLockTimeoutMs);
      EXPECT_TRUE(lock.IsHeld());
    }
    EXPECT_LT(MillisecondsSince(start), 1000);
    // The lock was released again at its end.
    EXPECT_TRUE(TakenByAnotherThread(Root(), 0));
  }
}

TEST(StateLockTest, RootsThatFoldToTheSameNameShareOneLock) {
  StateLock held("state", Root() + "\\Client\xC3\x89", 0);
  ASSERT_TRUE(held.IsHeld());
  // ASCII letters fold; U+00C9 against U+00E9 does not.
  EXPECT_FALSE(TakenByAnotherThread(Root() + "\\cLIENT\xC3\x89", 0));
  EXPECT_TRUE(TakenByAnotherThread(Root() + "\\Client\xC3\xA9", 0));
  EXPECT_TRUE(TakenByAnotherThread(Root() + "\\Client", 0));
}

TEST(StateLockTest, LockThatCannotBeMadeIsNotHeldAndDoesNotWait) {
  // The mutex's name taken by an event: CreateMutexW fails, so nothing is waited for.
  platform::NamedEvent squatter;
  ASSERT_TRUE(squatter.Create(ObjectName("state", Root() + "\\taken")));
  const Clock::time_point start = Clock::now();
  {
    StateLock lock("state", Root() + "\\taken", kStateLockTimeoutMs);
    EXPECT_FALSE(lock.IsHeld());
  }
  {
    testing::FaultInjector faults;
    faults.FailAll(platform::FaultCall::kOpen);
    StateLock lock("state", Root(), kStateLockTimeoutMs);
    EXPECT_FALSE(lock.IsHeld());
  }
  EXPECT_LT(MillisecondsSince(start), 1000);
}

}  // namespace
}  // namespace vornix
