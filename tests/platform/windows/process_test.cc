// Starting a process and waiting for its event or its end, in the Windows form.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/named_objects.h"
#include "platform/unique_handle.h"
#include "platform/windows/wide.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

// The number in the first argument becomes the exit code the tests read back: "5" ends the child
// with 5.
VORNIX_CHILD_MODE(exit_with) { return std::stoi(args.at(0)); }

// An unnamed manual-reset event stands in for the launch event.
UniqueObjectHandle NewEvent() {
  // TRUE makes it manual reset, so a wait that sees the signal leaves it set; FALSE starts it
  // unset, so a wait ends on it only after SetEvent.
  return UniqueObjectHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

bool StartChild(const std::string& mode, const std::vector<std::string>& args,
                ProcessInformation& process) {
  // Element 0 is the program to start and goes in as the path; only the elements after it are
  // passed as arguments.
  std::vector<std::string> argv = testing::ChildArgv(mode, args);
  return SpawnProcess(argv[0], {argv.begin() + 1, argv.end()}, testing::BinDir(), process);
}

TEST(ProcessTest, ExitCodeOfAnEndedChild) {
  for (int code : {0, 1, 3, 255}) {
    SCOPED_TRACE(code);
    UniqueObjectHandle event = NewEvent();
    ProcessInformation process;
    ASSERT_TRUE(StartChild("exit_with", {std::to_string(code)}, process));
    EXPECT_GT(process.pid, 0);
    EXPECT_TRUE(process.thread.valid());
    // Nothing sets this event, so the child's end is the one thing that can finish the wait with
    // kExited.
    EXPECT_EQ(WaitForEventOrExit(event, process), WaitResult::kExited);
    // -1 is none of the codes tried, so a call that returned true without filling it in would fail
    // the comparison.
    int exit_code = -1;
    EXPECT_TRUE(ProcessExitCode(process, exit_code));
    EXPECT_EQ(exit_code, code);
    CloseProcess(process);
    EXPECT_FALSE(process.handle.valid());
    EXPECT_FALSE(process.thread.valid());
  }
}

TEST(ProcessTest, EventWinsWhenTheChildHasEndedToo) {
  UniqueObjectHandle event = NewEvent();
  ProcessInformation process;
  ASSERT_TRUE(StartChild("exit_with", {"5"}, process));
  // Waiting for the end first means both objects are signalled before WaitForEventOrExit runs, so
  // the result shows which one takes precedence and does not depend on timing.
  ASSERT_EQ(WaitForSingleObject(process.handle.get(), 20000), WAIT_OBJECT_0);
  SetEvent(event.get());
  EXPECT_EQ(WaitForEventOrExit(event, process), WaitResult::kEvent);
  int exit_code = -1;
  EXPECT_TRUE(ProcessExitCode(process, exit_code));
  EXPECT_EQ(exit_code, 5);
  CloseProcess(process);
}

TEST(ProcessTest, AFailedWaitIsNeverAnEndOrAnEvent) {
  ProcessInformation process;
  ASSERT_TRUE(StartChild("exit_with", {"0"}, process));
  // With the child already ended, a wait that skipped the bad event handle would answer kExited
  // instead of kFailed.
  ASSERT_EQ(WaitForSingleObject(process.handle.get(), 20000), WAIT_OBJECT_0);
  {
    UniqueObjectHandle none;  // no handle at all
    EXPECT_EQ(WaitForEventOrExit(none, process), WaitResult::kFailed);
  }
  {
    // An event handle without the right to wait on it.
    const std::string name = "Local\\vornix-test-wait-" + std::to_string(GetCurrentProcessId());
    NamedEvent event;
    ASSERT_TRUE(event.Create(name));
    std::wstring wide;
    ASSERT_TRUE(WidenWtf8(name, wide));
    // Waiting needs the SYNCHRONIZE right, which EVENT_MODIFY_STATE does not include.
    UniqueObjectHandle no_wait(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str()));
    ASSERT_TRUE(no_wait.valid());
    // Setting needs only the right this handle has. Event and process are now both signalled, yet
    // neither may be reported through a handle that cannot be waited on.
    SetEvent(no_wait.get());
    EXPECT_EQ(WaitForEventOrExit(no_wait, process), WaitResult::kFailed);
  }
  CloseProcess(process);
}

TEST(ProcessTest, StartFailsForWhatCannotBeRun) {
  testing::ScopedTempDir temp;
  testing::WriteFileOrDie(temp.Join("plain.exe"), "not a program image");
  struct Case {
    std::string path;
    std::string working_directory;
  };
  // The first four rows pair a bad program with a directory that exists; the last pairs a real
  // program with a missing directory, so each failure has one cause.
  const Case cases[] = {
      {temp.Join("missing.exe"), temp.path()},
      {temp.Join("plain.exe"), temp.path()},            // not a program image
      {temp.path(), temp.path()},                       // a directory
      {"cmd.exe", temp.path()},                         // never searched for
      {testing::SelfPath(), temp.Join("missing-dir")},  // no working directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.working_directory);
    // Declared afresh for each case, so no handle from an earlier row can affect the checks below.
    ProcessInformation process;
    EXPECT_FALSE(SpawnProcess(c.path, {}, c.working_directory, process));
    EXPECT_FALSE(process.handle.valid());
    EXPECT_FALSE(process.thread.valid());
  }
}

}  // namespace
}  // namespace vornix::platform
