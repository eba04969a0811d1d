// A logout (SIGTERM, SIGHUP), Ctrl-C, or any other signal whose default action ends a process
// (SIGQUIT, SIGUSR1, SIGALRM, a real-time signal...) while the bootstrap waits for its launcher:
// the bootstrap removes the launch event it made and exits 1 at once; the launcher runs on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fs/path.h"
#include "support/install_fixture.h"
#include "support/launcher_install.h"

namespace vornix::testing {
namespace {

// Runs once each for SIGTERM, SIGHUP and SIGINT. Version 1's launcher is set to hang, so the
// bootstrap is still waiting when the signal goes out; then its exit code, the launch event and
// the launcher are checked. The signal must come after the launch is recorded and one event is
// seen, or an empty list afterwards would prove nothing.
class TerminationSignalTest : public InstallFixture, public ::testing::WithParamInterface<int> {
 protected:
  std::vector<std::string> LaunchEvents() const {
    std::vector<std::string> events;
    for (const std::string& name : DirectoryNames(JoinPath(getenv("XDG_RUNTIME_DIR"), "vornix"))) {
      // rfind from position 0 can match only at the start of the name, so this is a prefix test.
      if (name.rfind("VornixMicroClient-launch-", 0) == 0) events.push_back(name);
    }
    return events;
  }
};

TEST_P(TerminationSignalTest, RemovesTheLaunchEventAndExitsOneWhileTheLauncherRunsOn) {
  SetBehaviour(1, "hang");
  const int pid = StartBootstrap();
  // kill() takes 0 or a negative pid as a process group, so a failed start must stop here.
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForLaunches(1, 1)) << "the launcher was not started";
  ASSERT_EQ(LaunchEvents().size(), 1u) << "the bootstrap waits on one launch event";

  ASSERT_EQ(kill(pid, GetParam()), 0);
  EXPECT_EQ(WaitBootstrap(pid), 1) << "the bootstrap did not exit 1 on " << strsignal(GetParam());
  EXPECT_EQ(LaunchEvents(), std::vector<std::string>{}) << "the launch event was left behind";
  EXPECT_TRUE(LauncherRunning(Launches(1).front())) << "the launcher was stopped";
  EXPECT_EQ(Launches(1).size(), 1u) << "a second hand-off was made";
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
                                           SIGSEGV, SIGABRT, SIGRTMIN, SIGRTMAX),
                         [](const ::testing::TestParamInfo<int>& info) {
                           const char* name = sigabbrev_np(info.param);
                           return name != nullptr && info.param < SIGRTMIN
                                      ? std::string(name)
                                      : "RT" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vornix::testing
