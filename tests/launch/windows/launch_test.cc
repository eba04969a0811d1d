// The hand-off in its Windows form: the test launcher started with CreateProcessW, its command
// line, working directory and environment, and every outcome of the wait.
#include "launch/launch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/environment.h"
#include "platform/windows/wide.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/launcher_install.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "sync/object_name.h"

namespace vornix {
namespace {

using testing::InstallTestLauncher;
using testing::LauncherRecord;
using testing::ReadLauncherRecords;

std::optional<std::string> EventVariable() {
  std::string value;
  if (!platform::ReadEnvironmentVariable(kLauncherEventVariable, value)) return std::nullopt;
  return value;
}

// An install root with a blank in its name and the test launcher as version 1's launcher.exe.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.Join("install root");
    version_directory_ = VersionDirectory(root_, 1);
    testing::MakeDirectories(version_directory_);
    platform::RemoveEnvironmentVariable(kLauncherEventVariable);
  }

  void TearDown() override {
    testing::KillLaunchers(Records());
    EXPECT_EQ(EventVariable(), std::nullopt);
  }

  std::vector<LauncherRecord> Records() const { return ReadLauncherRecords(version_directory_); }

  LauncherRecord OnlyRecord() const {
    std::vector<LauncherRecord> records = Records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? LauncherRecord() : records.front();
  }

  void ForgetRecords() { std::remove(JoinPath(version_directory_, "launcher-record.txt").c_str()); }

  testing::ScopedTempDir temp_;
  std::string root_;
  std::string version_directory_;
};

TEST_F(LaunchTest, OutcomeFollowsTheSignalOrTheExitCode) {
  struct Case {
    const char* behaviour;
    bool ready;
  };
  const Case cases[] = {
      {"exit 0\n", true},                      // ended with 0 without signalling
      {"exit 3\n", false},                     // any other exit code without a signal
      {"signal-exit 1\n", true},               // the signal wins over a later error
      {"signal-after-ms 50\nexit 7\n", true},  //
      {"kill-self\n", false},                  // ended from outside its own code
      {"signal\nhang\n", true},                // ready, and it runs on
  };
  InstallTestLauncher(version_directory_, "");
  std::vector<LauncherRecord> started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    ForgetRecords();
    testing::WriteFileOrDie(JoinPath(version_directory_, "behaviour.txt"), c.behaviour);
    EXPECT_EQ(LaunchVersion(root_, 1, false), c.ready);
    std::vector<LauncherRecord> records = Records();
    EXPECT_EQ(records.size(), 1u);
    started.insert(started.end(), records.begin(), records.end());
  }
  // The one that signalled and hangs is still running: the hand-off never ends a launcher.
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(testing::LauncherRunning(started.back()));
  testing::KillLaunchers(started);
}

TEST_F(LaunchTest, CommandLineIsTheQuotedPathAndTheResumeFlagInTheVersionDirectory) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  const std::string launcher = JoinPath(version_directory_, "launcher.exe");
  ASSERT_NE(launcher.find(' '), std::string::npos);
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "no resume");
    ForgetRecords();
    ASSERT_TRUE(LaunchVersion(root_, 1, resume));
    LauncherRecord record = OnlyRecord();
    EXPECT_EQ(record["cmdline"], "\"" + launcher + "\"" + (resume ? " --resume" : ""));
    // The path with its blank stays one argument.
    EXPECT_EQ(record["argc"], resume ? "2" : "1");
    EXPECT_EQ(record["argv.0"], launcher);
    if (resume) {
      EXPECT_EQ(record["argv.1"], "--resume");
    }
    EXPECT_EQ(record["cwd"], version_directory_);
  }
}

TEST_F(LaunchTest, LauncherSeesAFreshEventNameAndTheCallerKeepsNone) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  // A variable the caller inherited is replaced for the launcher and gone afterwards.
  ASSERT_TRUE(platform::WriteEnvironmentVariable(kLauncherEventVariable, "Local\\inherited"));
  ASSERT_TRUE(LaunchVersion(root_, 1, false));
  EXPECT_EQ(EventVariable(), std::nullopt);
  ASSERT_TRUE(LaunchVersion(root_, 1, false));

  std::vector<LauncherRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  const std::string prefix = ObjectName("launch", root_) + "-";
  ASSERT_EQ(prefix.rfind("Local\\VornixMicroClient-launch-", 0), 0u);
  for (LauncherRecord& record : records) {
    EXPECT_EQ(record["event_set"], "1");
    const std::string& name = record["event"];
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::string token = name.substr(prefix.size());
    EXPECT_EQ(token.size(), 32u) << name;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  }
  EXPECT_NE(records[0]["event"], records[1]["event"]);
}

TEST_F(LaunchTest, LauncherInheritsNoHandle) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  // An inheritable, signalled event whose value the launcher looks for in its own process.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(event));
  ASSERT_TRUE(platform::WriteEnvironmentVariable("VORNIX_TEST_INHERITABLE_HANDLE", value));

  ASSERT_TRUE(LaunchVersion(root_, 1, false));
  EXPECT_EQ(OnlyRecord()["inherited"], "0");

  // The probe itself: a start that does inherit handles finds it.
  ForgetRecords();
  std::wstring application;
  ASSERT_TRUE(platform::WidenWtf8(JoinPath(version_directory_, "launcher.exe"), application));
  std::wstring command_line = L"\"" + application + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  ASSERT_NE(CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &startup, &started),
            0);
  EXPECT_EQ(WaitForSingleObject(started.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  EXPECT_EQ(OnlyRecord()["inherited"], "1");

  platform::RemoveEnvironmentVariable("VORNIX_TEST_INHERITABLE_HANDLE");
  CloseHandle(event);
}

TEST_F(LaunchTest, AMissingOrUnusableLauncherFailsWithoutWaiting) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& directory);
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"not a program image",
       [](const std::string& directory) {
         testing::WriteFileOrDie(JoinPath(directory, "launcher.exe"), "not a program image\n");
       }},
      {"a directory",
       [](const std::string& directory) {
         testing::MakeDirectories(JoinPath(directory, "launcher.exe"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempDir temp;
    const std::string root = temp.Join("r");
    const std::string directory = VersionDirectory(root, 4);
    testing::MakeDirectories(directory);
    c.prepare(directory);
    EXPECT_FALSE(LaunchVersion(root, 4, true));
    EXPECT_TRUE(ReadLauncherRecords(directory).empty());
    EXPECT_EQ(EventVariable(), std::nullopt);
  }
  // No version directory at all: the working directory cannot be entered.
  EXPECT_FALSE(LaunchVersion(root_, 9, false));
}

TEST_F(LaunchTest, FailedRandomDrawOrStartLeavesNothing) {
  InstallTestLauncher(version_directory_, "signal\nhang\n");
  ASSERT_TRUE(platform::WriteEnvironmentVariable(kLauncherEventVariable, "Local\\inherited"));
  {
    testing::FaultInjector faults;
    faults.FailAll(platform::FaultCall::kRandom);
    EXPECT_TRUE(MakeLaunchToken().empty());
    EXPECT_FALSE(LaunchVersion(root_, 1, false));
    EXPECT_EQ(faults.Count(platform::FaultCall::kSpawn), 0);
  }
  // Nothing was created, so the environment is as it was.
  EXPECT_EQ(EventVariable(), "Local\\inherited");
  {
    testing::FaultInjector faults;
    faults.FailAll(platform::FaultCall::kSpawn);
    EXPECT_FALSE(LaunchVersion(root_, 1, false));
  }
  EXPECT_EQ(EventVariable(), std::nullopt);
  EXPECT_TRUE(Records().empty());
}

// Tries to put another program over launcher.exe and to rename launcher.exe away; true when
// either succeeded.
bool TrySwap(const std::string& replacement, const std::string& launcher) {
  std::wstring wide_replacement;
  std::wstring wide_launcher;
  std::wstring wide_moved;
  if (!platform::WidenWtf8(replacement, wide_replacement) ||
      !platform::WidenWtf8(launcher, wide_launcher) ||
      !platform::WidenWtf8(launcher + ".moved", wide_moved)) {
    return false;
  }
  return MoveFileExW(wide_replacement.c_str(), wide_launcher.c_str(), MOVEFILE_REPLACE_EXISTING) !=
             0 ||
         MoveFileExW(wide_launcher.c_str(), wide_moved.c_str(), 0) != 0;
}

// A swap at the start, after the launcher was opened (for version 2 also hashed): the handle
// held until CreateProcessW has returned refuses both the replacement and the rename.
struct SwapAtStart {
  std::string replacement;
  std::string launcher;
  bool tried = false;
  bool swapped = false;

  static bool Hook(platform::FaultCall call, void* context) {
    auto* self = static_cast<SwapAtStart*>(context);
    if (call == platform::FaultCall::kSpawn && !self->tried) {
      self->tried = true;
      self->swapped = TrySwap(self->replacement, self->launcher);
    }
    return false;
  }
};

TEST_F(LaunchTest, TheCheckedLauncherCannotBeSwappedBeforeItStarts) {
  const std::string other_program = JoinPath(testing::BinDir(), "key-table-intact.exe");
  testing::WriteSignedVersion(root_, 2, [] {
    testing::VersionFiles files = testing::RequiredVersionFiles(2);
    files["launcher.exe"] = testing::ReadFileOrDie(testing::TestLauncherPath());
    return files;
  }());
  const std::string version_two = VersionDirectory(root_, 2);
  InstallTestLauncher(version_directory_, "exit 0\n");
  testing::WriteFileOrDie(JoinPath(version_two, "behaviour.txt"), "exit 0\n");
  for (uint64_t sequence : {uint64_t{1}, uint64_t{2}}) {
    SCOPED_TRACE(sequence);
    const std::string directory = VersionDirectory(root_, sequence);
    const std::string launcher = JoinPath(directory, "launcher.exe");
    const std::string replacement = JoinPath(directory, "replacement.exe");
    testing::WriteFileOrDie(replacement, testing::ReadFileOrDie(other_program));
    platform::UniqueFileHandle hashed;
    if (sequence == 2) {
      ASSERT_TRUE(VerifyVersion(root_, 2, hashed));
    }

    // Through the fault seam, exactly between the check and the start.
    SwapAtStart swap{replacement, launcher};
    platform::SetFaultHook(&SwapAtStart::Hook, &swap);
    const bool ready = LaunchVersion(root_, sequence, false, std::move(hashed));
    platform::SetFaultHook(nullptr, nullptr);
    EXPECT_TRUE(swap.tried);
    EXPECT_FALSE(swap.swapped) << "the launcher was replaced or renamed before its start";
    EXPECT_TRUE(ready);
    EXPECT_EQ(ReadLauncherRecords(directory).size(), 1u);
  }

  // Racing the hand-off: a thread swaps as fast as it can from the check on.
  const std::string launcher = JoinPath(version_two, "launcher.exe");
  const std::string replacement = JoinPath(version_two, "replacement.exe");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::remove(JoinPath(version_two, "launcher-record.txt").c_str());
    std::remove((launcher + ".moved").c_str());
    testing::WriteFileOrDie(replacement, testing::ReadFileOrDie(other_program));
    testing::WriteFileOrDie(launcher, testing::ReadFileOrDie(testing::TestLauncherPath()));
    platform::UniqueFileHandle hashed;
    ASSERT_TRUE(VerifyVersion(root_, 2, hashed));
    std::atomic<bool> done{false};
    std::thread racer([&] {
      while (!done && !TrySwap(replacement, launcher)) {
      }
    });
    const bool ready = LaunchVersion(root_, 2, false, std::move(hashed));
    done = true;
    racer.join();
    EXPECT_TRUE(ready);
    EXPECT_EQ(ReadLauncherRecords(version_two).size(), 1u) << "another program started";
  }
}

}  // namespace
}  // namespace vornix
