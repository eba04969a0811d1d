#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/child_mode.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

VORNIX_CHILD_MODE(exit_with) { return std::stoi(args.at(0)); }

VORNIX_CHILD_MODE(kill_self) {
  kill(getpid(), SIGKILL);
  return 0;
}

// A pipe stands in for the launch event: its read end is readable once a byte is written.
struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

bool StartChild(const std::string& mode, const std::vector<std::string>& args,
                ProcessInformation& process) {
  std::vector<std::string> argv = testing::ChildArgv(mode, args);
  return SpawnProcess(argv[0], {argv.begin() + 1, argv.end()}, "/", process);
}

// Waits, with a bound, until the process has ended without reaping it.
void AwaitEnd(const ProcessInformation& process) {
  pollfd fd = {process.handle.get(), POLLIN, 0};
  ASSERT_EQ(poll(&fd, 1, 10000), 1) << "the child did not end within 10 s";
}

TEST(ProcessTest, ExitCodeOfAnEndedChild) {
  for (int code : {0, 1, 3, 255}) {
    SCOPED_TRACE(code);
    Pipe event;
    ProcessInformation process;
    ASSERT_TRUE(StartChild("exit_with", {std::to_string(code)}, process));
    EXPECT_GT(process.pid, 0);
    EXPECT_EQ(WaitForEventOrExit(event.read_end, process), WaitResult::kExited);
    int exit_code = -1;
    EXPECT_TRUE(ProcessExitCode(process, exit_code));
    EXPECT_EQ(exit_code, code);
    CloseProcess(process);
    EXPECT_FALSE(process.handle.valid());
  }
}

TEST(ProcessTest, ChildKilledByASignalHasNoExitCode) {
  Pipe event;
  ProcessInformation process;
  ASSERT_TRUE(StartChild("kill_self", {}, process));
  EXPECT_EQ(WaitForEventOrExit(event.read_end, process), WaitResult::kExited);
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
    Pipe event;
    ProcessInformation process;
    bool started = StartChild("exit_with", {"0"}, process);
    int exit_code = -1;
    bool read = started && WaitForEventOrExit(event.read_end, process) == WaitResult::kExited &&
                ProcessExitCode(process, exit_code);
    signal(SIGCHLD, SIG_DFL);
    EXPECT_TRUE(read);
    EXPECT_EQ(exit_code, 0);
  }
}

TEST(ProcessTest, EventWinsWhenTheChildHasEndedToo) {
  Pipe event;
  ProcessInformation process;
  ASSERT_TRUE(StartChild("exit_with", {"5"}, process));
  ASSERT_EQ(write(event.write_end.get(), "1", 1), 1);
  AwaitEnd(process);
  EXPECT_EQ(WaitForEventOrExit(event.read_end, process), WaitResult::kEvent);
  int exit_code = -1;
  EXPECT_TRUE(ProcessExitCode(process, exit_code));
  EXPECT_EQ(exit_code, 5);
}

TEST(ProcessTest, InvalidOrHungUpEventIsAFailedWait) {
  ProcessInformation process;
  ASSERT_TRUE(StartChild("exit_with", {"0"}, process));
  AwaitEnd(process);
  {
    Pipe event;
    UniqueFd closed(event.read_end.Release());
    int number = closed.get();
    closed.Reset();
    UniqueFd stale(number);  // a descriptor number that is no longer open
    EXPECT_EQ(WaitForEventOrExit(stale, process), WaitResult::kFailed);
    stale.Release();
  }
  {
    Pipe event;
    event.write_end.Reset();
    EXPECT_EQ(WaitForEventOrExit(event.read_end, process), WaitResult::kFailed);
  }
}

TEST(ProcessTest, StartFailsForWhatCannotBeRun) {
  testing::ScopedTempDir temp;
  testing::WriteFileOrDie(temp.Join("plain"), "#!/bin/sh\nexit 0\n");
  chmod(temp.Join("plain").c_str(), 0644);
  struct Case {
    std::string path;
    std::string working_directory;
  };
  const Case cases[] = {
      {temp.Join("missing"), temp.path()},
      {temp.Join("plain"), temp.path()},                // not executable
      {temp.path(), temp.path()},                       // a directory
      {"true", temp.path()},                            // no search of PATH
      {testing::SelfPath(), temp.Join("missing-dir")},  // no working directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.working_directory);
    ProcessInformation process;
    EXPECT_FALSE(SpawnProcess(c.path, {}, c.working_directory, process));
    EXPECT_FALSE(process.handle.valid());
  }
}

}  // namespace
}  // namespace vornix::platform
