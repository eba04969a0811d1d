// A child's end by a signal, which has no exit code, and the parent's SIGCHLD disposition.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "support/child_mode.h"
#include "support/event_probe.h"

namespace vornix::platform {
namespace {

using testing::StandInEvent;

VORNIX_CHILD_MODE(kill_self) {
  kill(getpid(), SIGKILL);
  return 0;
}

// exit_with is the portable test's child mode: "<code>" ends with that code.
bool StartChild(const std::string& mode, const std::vector<std::string>& args,
                ProcessInformation& process) {
  std::vector<std::string> argv = testing::ChildArgv(mode, args);
  return SpawnProcess(argv[0], {argv.begin() + 1, argv.end()}, "/", process);
}

TEST(ProcessTest, ChildKilledByASignalHasNoExitCode) {
  StandInEvent event;
  ProcessInformation process;
  ASSERT_TRUE(StartChild("kill_self", {}, process));
  EXPECT_EQ(WaitForEventOrExit(event.waited(), process), WaitResult::kExited);
  int exit_code = 1234;
  EXPECT_FALSE(ProcessExitCode(process, exit_code));
  EXPECT_EQ(exit_code, 1234);
}

TEST(ProcessTest, ExitCodeStaysReadableWhenChildSignalsWereIgnored) {
  // A bootstrap started by a parent that ignored SIGCHLD inherits that disposition.
  for (bool no_wait_flag : {false, true}) {
    SCOPED_TRACE(no_wait_flag ? "SA_NOCLDWAIT" : "SIG_IGN");
    struct sigaction ignore = {};
    ignore.sa_handler = no_wait_flag ? SIG_DFL : SIG_IGN;
    ignore.sa_flags = no_wait_flag ? SA_NOCLDWAIT : 0;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, nullptr), 0);
    StandInEvent event;
    ProcessInformation process;
    bool started = StartChild("exit_with", {"0"}, process);
    int exit_code = -1;
    bool read = started && WaitForEventOrExit(event.waited(), process) == WaitResult::kExited &&
                ProcessExitCode(process, exit_code);
    signal(SIGCHLD, SIG_DFL);
    EXPECT_TRUE(read);
    EXPECT_EQ(exit_code, 0);
  }
}

}  // namespace
}  // namespace vornix::platform
