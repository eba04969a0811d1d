// Starting a process and waiting for its event or its end.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/path.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/event_probe.h"
#include "support/process_forms.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::StandInEvent;

// The returned number is the exit code that the tests read back with ProcessExitCode. args.at(0)
// throws if the child got no argument, so each start passes one.
VORNIX_CHILD_MODE(exit_with) { return std::stoi(args.at(0)); }

bool StartChild(const std::string& mode, const std::vector<std::string>& args,
                ProcessInformation& process) {
  // The first element is the program and the rest are its arguments. SpawnProcess takes the two
  // apart, so the list must hold at least one element.
  std::vector<std::string> argv = testing::ChildArgv(mode, args);
  return SpawnProcess(argv[0], {argv.begin() + 1, argv.end()}, testing::BinDir(), process);
}

TEST(ProcessTest, ExitCodeOfAnEndedChild) {
  for (int code : {0, 1, 3, 255}) {
    SCOPED_TRACE(code);
    // This event is never signalled, so the wait below can end well only through the child's exit.
    StandInEvent event;
    ProcessInformation process;
    ASSERT_TRUE(StartChild("exit_with", {std::to_string(code)}, process));
    EXPECT_GT(process.pid, 0);
    EXPECT_TRUE(testing::ThreadHeldAsThePlatformDoes(process));
    EXPECT_EQ(WaitForEventOrExit(event.waited(), process), WaitResult::kExited);
    // -1 is none of the codes tried, so a call that reports success without writing the code is
    // noticed.
    int exit_code = -1;
    EXPECT_TRUE(ProcessExitCode(process, exit_code));
    EXPECT_EQ(exit_code, code);
    CloseProcess(process);
    EXPECT_FALSE(process.handle.valid());
    EXPECT_FALSE(process.thread.valid());
  }
}

TEST(ProcessTest, EventWinsWhenTheChildHasEndedToo) {
  StandInEvent event;
  ProcessInformation process;
  ASSERT_TRUE(StartChild("exit_with", {"5"}, process));
  // The event is signalled and the child's end confirmed before the wait begins. Both conditions
  // then hold at once, and the result shows which one takes precedence rather than which came
  // first.
  event.Signal();
  ASSERT_TRUE(testing::AwaitProcessEnd(process, 20000)) << "the child did not end within 20 s";
  EXPECT_EQ(WaitForEventOrExit(event.waited(), process), WaitResult::kEvent);
  int exit_code = -1;
  EXPECT_TRUE(ProcessExitCode(process, exit_code));
  EXPECT_EQ(exit_code, 5);
  CloseProcess(process);
}

TEST(ProcessTest, AFailedWaitIsNeverAnEndOrAnEvent) {
  ProcessInformation process;
  ASSERT_TRUE(StartChild("exit_with", {"0"}, process));
  ASSERT_TRUE(testing::AwaitProcessEnd(process, 20000)) << "the child did not end within 20 s";
  // The child has already ended, so kExited would be a tempting answer. An event that cannot be
  // waited on must still give kFailed.
  testing::ForEachUnusableEvent([&](const char* what, const UniqueObjectHandle& event) {
    SCOPED_TRACE(what);
    EXPECT_EQ(WaitForEventOrExit(event, process), WaitResult::kFailed);
  });
  CloseProcess(process);
}

TEST(ProcessTest, StartFailsForWhatCannotBeRun) {
  testing::ScopedTempDir temp;
  struct Case {
    std::string path;
    std::string working_directory;
  };
  const Case cases[] = {
      {temp.Join(std::string("missing") + ExecutableSuffix()), temp.path()},
      {testing::WriteUnrunnableFile(temp.path()), temp.path()},  // not a program that runs
      {temp.path(), temp.path()},                                // a directory
      {testing::ProgramOnlyASearchFinds(), temp.path()},         // never searched for
      {testing::SelfPath(), temp.Join("missing-dir")},           // no working directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.working_directory);
    // A fresh value for each case: after a failed start both handles must be invalid, which leaves
    // the caller nothing to close.
    ProcessInformation process;
    EXPECT_FALSE(SpawnProcess(c.path, {}, c.working_directory, process));
    EXPECT_FALSE(process.handle.valid());
    EXPECT_FALSE(process.thread.valid());
  }
}

}  // namespace
}  // namespace vornix::platform
