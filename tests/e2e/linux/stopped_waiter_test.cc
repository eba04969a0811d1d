// A process stopped (Ctrl-Z, a debugger, a frozen cgroup) while it waits for the state lock
// holds the lock's gate: the next start waits for the gate only a bounded time, then for the lock
// alone, and so still starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "fs/path.h"
#include "platform/named_objects.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "sync/object_name.h"
#include "sync/state_lock.h"

namespace vornix::testing {
namespace {

// args: the gate file. Takes it as a waiter does, then stops itself there.
VORNIX_CHILD_MODE(stop_holding_gate) {
  const int fd = open(args[0].c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) return 2;
  raise(SIGSTOP);
  return 0;
}

class StoppedWaiterTest : public InstallFixture {};

TEST_F(StoppedWaiterTest, AStartSucceedsWithinTheLockTimeout) {
  const std::string name = ObjectName("state", root());
  std::string lock_path;
  ASSERT_TRUE(platform::ObjectPath(name, lock_path));
  const int waiter = StartProgram(ChildArgv("stop_holding_gate", {lock_path + ".gate"}));
  ASSERT_GT(waiter, 0);
  int status = 0;
  ASSERT_EQ(waitpid(waiter, &status, WUNTRACED), waiter);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the waiter did not stop at the gate";

  // A support tool tells the stopped waiter from a holder of the lock.
  platform::NamedMutex probe;
  ASSERT_TRUE(probe.Open(name));
  platform::NamedMutex::Holders holders;
  ASSERT_TRUE(probe.Probe(holders));
  EXPECT_TRUE(holders.gate);
  EXPECT_FALSE(holders.lock);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunBootstrap(), 0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_LT(elapsed.count(), kStateLockTimeoutMs) << "the start waited for the stopped waiter";
  EXPECT_EQ(Launches(1).size(), 1u);

  KillProgram(waiter);
  WaitProgram(waiter, 10000);
}

// The doctor said "Another process holds it" and foresaw exit 1 while the lock itself was free:
// it tells the stopped waiter at the gate from a holder, and foresees the start that succeeds.
TEST_F(StoppedWaiterTest, TheDoctorTellsAStoppedWaiterFromAHolder) {
  std::string lock_path;
  ASSERT_TRUE(platform::ObjectPath(ObjectName("state", root()), lock_path));
  const int waiter = StartProgram(ChildArgv("stop_holding_gate", {lock_path + ".gate"}));
  ASSERT_GT(waiter, 0);
  int status = 0;
  ASSERT_EQ(waitpid(waiter, &status, WUNTRACED), waiter);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the waiter did not stop at the gate";
  const std::string doctor = JoinPath(BinDir(), "vornix-doctor");
  const CapturedResult text = RunCapturingOutput({doctor, root()});
  const CapturedResult json = RunCapturingOutput({doctor, "--json", root()});
  KillProgram(waiter);
  WaitProgram(waiter, 10000);

  EXPECT_EQ(text.exit_code, 0) << text.output;
  EXPECT_NE(text.output.find("No other process holds it, but a waiter holds its gate (" +
                             lock_path + ".gate) and does not go on"),
            std::string::npos)
      << text.output;
  EXPECT_EQ(text.output.find("Another process holds it"), std::string::npos) << text.output;
  const nlohmann::json report = nlohmann::json::parse(json.output, nullptr, false);
  EXPECT_EQ(report["state_lock"]["status"], "taken");
  EXPECT_EQ(report["state_lock"]["gate_held_by_waiter"], true);
  EXPECT_EQ(report["decision"]["exit_code"], 0);
}

}  // namespace
}  // namespace vornix::testing
