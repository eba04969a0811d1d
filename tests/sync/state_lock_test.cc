#include "sync/state_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/named_objects.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "sync/object_name.h"

extern char** environ;

namespace vornix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRoot[] = "/games/state-lock-test";

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Takes the state lock for args[0], says 'L' on stdout once it is held, and keeps it until its
// stdin is closed or args[1] milliseconds have passed.
VORNIX_CHILD_MODE(hold_state_lock) {
  if (args.size() != 2) return 2;
  StateLock lock("state", args[0], kStateLockTimeoutMs);
  if (!lock.IsHeld()) return 3;
  if (write(STDOUT_FILENO, "L", 1) != 1) return 4;
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  poll(&in, 1, std::atoi(args[1].c_str()));
  return 0;
}

// Many timed waits that each run out at once, against a lock this process holds through another
// descriptor: a time-out signal lost just before flock blocks would hang here, and one left queued
// after the wait would end the process. Says 'L' when every wait gave up as it should.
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
  return write(STDOUT_FILENO, "L", 1) == 1 ? 0 : 6;
}

// Takes the state lock for args[0] again and again for args[1] milliseconds, holding it about a
// millisecond each time and asking for it again at once, as an updater that saves and reads back
// in a loop does. Says 'L' once it has held it the first time.
VORNIX_CHILD_MODE(retake_state_lock) {
  if (args.size() != 2) return 2;
  const Clock::time_point end =
      Clock::now() + std::chrono::milliseconds(std::atoi(args[1].c_str()));
  bool said = false;
  while (Clock::now() < end) {
    StateLock lock("state", args[0], kStateLockTimeoutMs);
    if (!lock.IsHeld()) return 3;
    if (!said && write(STDOUT_FILENO, "L", 1) != 1) return 4;
    said = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// A child that holds the state lock; killed and reaped at the end of scope if still running.
class LockHolder {
 public:
  LockHolder(const std::string& root, int hold_ms)
      : LockHolder("hold_state_lock", {root, std::to_string(hold_ms)}) {}

  LockHolder(const std::string& mode, const std::vector<std::string>& args) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<std::string> argv_text = testing::ChildArgv(mode, args);
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    if (error != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(error);
      pid_ = -1;
    }
  }

  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
  }

  // True once the child reports that it holds the lock, within a bound.
  bool WaitUntilHeld() {
    struct pollfd out = {from_child_, POLLIN, 0};
    char byte = 0;
    return poll(&out, 1, 10'000) == 1 && read(from_child_, &byte, 1) == 1 && byte == 'L';
  }

  void Release() {
    close(to_child_);
    to_child_ = -1;
  }

  void Kill() { kill(pid_, SIGKILL); }

  // The child's wait status, or -1 when it did not end within the bound.
  int Reap() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      pid_t result = waitpid(pid_, &status, WNOHANG);
      if (result == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

TEST(StateLockTest, WaitsInVainWhileAnotherProcessHoldsIt) {
  LockHolder holder(kRoot, 30'000);
  ASSERT_TRUE(holder.WaitUntilHeld());

  struct sigaction before[64];
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
    sigaction(signo, nullptr, &before[signo - SIGRTMIN]);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);

  const Clock::time_point start = Clock::now();
  {
    StateLock lock("state", kRoot, 300);
    EXPECT_FALSE(lock.IsHeld());
  }
  const long long waited = MillisecondsSince(start);
  EXPECT_GE(waited, 300);
  EXPECT_LT(waited, 3'000);

  // The timed wait leaves no handler and no signal mask of its own behind.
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

  // A lock that was not held released nothing: the holder still has it.
  StateLock probe("state", kRoot, 0);
  EXPECT_FALSE(probe.IsHeld());

  holder.Release();
  EXPECT_EQ(holder.Reap(), 0);
  StateLock after_release("state", kRoot, 0);
  EXPECT_TRUE(after_release.IsHeld());
}

TEST(StateLockTest, HolderKilledWhileHoldingLeavesTheLockFree) {
  LockHolder holder(kRoot, 30'000);
  ASSERT_TRUE(holder.WaitUntilHeld());
  holder.Kill();
  int status = holder.Reap();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  const Clock::time_point start = Clock::now();
  StateLock lock("state", kRoot, kStateLockTimeoutMs);
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_LT(MillisecondsSince(start), 1'000);
}

TEST(StateLockTest, WaiterTakesTheLockWhenTheHolderReleasesIt) {
  LockHolder holder(kRoot, 300);
  ASSERT_TRUE(holder.WaitUntilHeld());
  const Clock::time_point start = Clock::now();
  StateLock lock("state", kRoot, kStateLockTimeoutMs);
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_LT(MillisecondsSince(start), 3'000);
  EXPECT_EQ(holder.Reap(), 0);
}

// Two processes that ask for the lock again the moment they release it must not keep a third
// one waiting: a waiter that only tried now and then would find it held every time.
TEST(StateLockTest, AWaiterIsNotStarvedByHoldersThatTakeItAgainAtOnce) {
  LockHolder first("retake_state_lock", {kRoot, "4000"});
  LockHolder second("retake_state_lock", {kRoot, "4000"});
  ASSERT_TRUE(first.WaitUntilHeld());
  ASSERT_TRUE(second.WaitUntilHeld());
  for (int round = 0; round < 5; ++round) {
    StateLock lock("state", kRoot, 1'000);
    EXPECT_TRUE(lock.IsHeld()) << "round " << round;
  }
  EXPECT_EQ(first.Reap(), 0);
  EXPECT_EQ(second.Reap(), 0);
}

TEST(StateLockTest, ShortTimeOutsNeverHangOrLeaveASignalBehind) {
  LockHolder child("short_waits", {kRoot});
  EXPECT_TRUE(child.WaitUntilHeld());
  EXPECT_EQ(child.Reap(), 0);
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

TEST(StateLockTest, LockThatCannotBeMadeIsNotHeldAndDoesNotWait) {
  struct Case {
    const char* what;
    std::string purpose;
    bool fail_open;
  };
  const Case cases[] = {
      {"purpose that is no file name", "state/x", false},
      {"open fails", "state", true},
  };
  for (const Case& c : cases) {
    testing::FaultInjector faults;
    if (c.fail_open) faults.FailAll(platform::FaultCall::kOpen);
    const Clock::time_point start = Clock::now();
    StateLock lock(c.purpose, kRoot, kStateLockTimeoutMs);
    EXPECT_FALSE(lock.IsHeld()) << c.what;
    EXPECT_LT(MillisecondsSince(start), 1'000) << c.what;
  }
}

}  // namespace
}  // namespace vornix
