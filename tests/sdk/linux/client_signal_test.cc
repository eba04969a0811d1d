// The client library runs inside launchers and updaters: whatever it waits for, the host
// program's own signal handlers must keep every signal they are sent.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_mode.h"
#include "support/linux/as_player.h"
#include "sync/state_lock.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

constexpr int kSignalsSent = 50;

std::atomic<int> g_received[_NSIG];

void CountSignal(int signal_number) { g_received[signal_number].fetch_add(1); }

// A host program with a handler of its own for every real-time signal: it holds the state lock
// of root args[0] itself and calls vornix_state_read on another thread, which waits for the lock
// while the host sends itself signals (to the process and to the waiting thread). 0 when every
// signal reached the host's handler and every handler is still the host's.
VORNIX_CHILD_MODE(host_with_signal_handlers) {
  const std::string root = args.at(0);
  struct sigaction action = {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  // SIGPIPE too: signalling a launch event writes to a FIFO.
  if (sigaction(SIGPIPE, &action, nullptr) != 0) return 10;
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    if (sigaction(signal_number, &action, nullptr) != 0) return 10;
  }
  std::optional<StateLock> held;
  held.emplace("state", root, 1000);
  if (!held->IsHeld()) return 11;

  std::atomic<bool> waiting{false};
  std::atomic<pthread_t> waiter_thread{};
  vornix_status status = VORNIX_OK;
  std::thread waiter([&] {
    waiter_thread = pthread_self();
    waiting = true;
    vornix_state state;
    status = vornix_state_read(root.c_str(), 1500, &state);
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int probe = SIGRTMAX - 2;
  for (int i = 0; i < kSignalsSent; ++i) {
    if (i % 2 == 0) {
      kill(getpid(), probe);
    } else {
      pthread_kill(waiter_thread.load(), probe);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiter.join();
  held.reset();
  if (status != VORNIX_ERROR_LOCK_TIMEOUT) return 12;
  // Real-time signals queue, so every one sent must have been counted.
  if (g_received[probe].load() != kSignalsSent) return 13;
  vornix_state state;
  if (vornix_state_update(
          root.c_str(), 1000, [](vornix_state*, void*) { return 0; }, nullptr, &state) !=
      VORNIX_OK) {
    return 15;
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX + 1; ++signal_number) {
    const int checked = signal_number > SIGRTMAX ? SIGPIPE : signal_number;
    struct sigaction now = {};
    if (sigaction(checked, nullptr, &now) != 0 || now.sa_handler != CountSignal) return 14;
  }
  return 0;
}

TEST(ClientSignalTest, LockWaitLeavesTheHostsSignalHandlersAlone) {
  VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN();
  ScopedPlayer player;
  const std::string root = player.home() + "/game";
  ASSERT_EQ(player.Run({"/bin/mkdir", root}).exit_code, 0);
  const ProgramResult result = player.Run(ChildArgv("host_with_signal_handlers", {root}));
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0) << "12: the wait did not time out; 13: the host missed signals; "
                                    "14: a handler was replaced; 15: the update failed";
}

}  // namespace
}  // namespace vornix::testing
