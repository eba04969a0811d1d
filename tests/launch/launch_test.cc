// The hand-off: the launcher's start, what it is given and what it inherits, and every outcome
// of the wait for its readiness signal.
#include "launch/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/path.h"
#include "launch/launch_fixture.h"
#include "platform/environment.h"
#include "support/fault_injector.h"
#include "support/launcher_install.h"
#include "support/temp_dir.h"
#include "sync/object_name.h"

namespace vornix {
namespace {

using testing::InstallTestLauncher;
using testing::LauncherRecord;
using testing::ReadLauncherRecords;

TEST_F(LaunchTest, TokenIsFreshLowercaseHex) {
  std::string first = MakeLaunchToken();
  EXPECT_EQ(first.size(), 2 * kLaunchTokenBytes);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, MakeLaunchToken());
}

TEST_F(LaunchTest, OutcomeFollowsTheSignalOrTheExitCode) {
  struct Case {
    const char* behaviour;
    bool ready;
  };
  const Case cases[] = {
      {"exit 0\n", true},                      // ended with 0 without signalling
      {"sleep-ms 50\nexit 0\n", true},         // ... also after a while
      {"exit 3\n", false},                     // any other exit code without a signal
      {"exit 1\n", false},                     //
      {"signal-exit 1\n", true},               // the signal wins over a later error
      {"signal-after-ms 50\nexit 7\n", true},  //
      {"kill-self\n", false},                  // ended from outside its own code: no exit code
  };
  // Installed once: a launcher that signalled may still be ending, and its file stays busy.
  InstallTestLauncher(version_directory_, "");
  std::vector<LauncherRecord> started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    ForgetRecords();
    testing::WriteFileOrDie(JoinPath(version_directory_, "behaviour.txt"), c.behaviour);
    EXPECT_EQ(LaunchVersion(root_, 1, false), c.ready);
    std::vector<LauncherRecord> records = Records();
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(testing::LaunchEventsLeft().empty());
    started.insert(started.end(), records.begin(), records.end());
  }
  // Launchers that signalled were never waited for by the hand-off.
  testing::KillLaunchers(started);
}

TEST_F(LaunchTest, ReturnsAfterTheSignalWhileTheLauncherRunsOn) {
  InstallTestLauncher(version_directory_, "signal\nhang\n");
  ASSERT_TRUE(LaunchVersion(root_, 1, false));
  LauncherRecord record = OnlyRecord();
  EXPECT_TRUE(testing::LeftToRunOn(record))
      << "pid " << record["pid"] << ": the launcher was ended, reaped or never started";
}

TEST_F(LaunchTest, LauncherGetsItsPathArgumentsAndVersionDirectory) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  const std::string launcher = JoinPath(version_directory_, "launcher.exe");
  ASSERT_NE(launcher.find(' '), std::string::npos);
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "no resume");
    ForgetRecords();
    ASSERT_TRUE(LaunchVersion(root_, 1, resume));
    LauncherRecord record = OnlyRecord();
    // The path with its blank stays one argument.
    EXPECT_EQ(record["argc"], resume ? "2" : "1");
    EXPECT_EQ(record["argv.0"], launcher);
    if (resume) {
      EXPECT_EQ(record["argv.1"], "--resume");
    }
    EXPECT_EQ(record["cwd"], version_directory_);
    for (const auto& [key, value] : testing::PlatformStartFields(record, launcher, resume)) {
      EXPECT_EQ(record[key], value) << key;
    }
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

TEST_F(LaunchTest, LauncherInheritsNothingOfTheCaller) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  bool ready = false;
  {
    testing::InheritableLeftovers leftovers;
    ready = LaunchVersion(root_, 1, false);
  }
  ASSERT_TRUE(ready);
  testing::ExpectNoneInherited(OnlyRecord());
}

TEST_F(LaunchTest, AMissingOrUnusableLauncherFailsWithoutWaiting) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& directory);
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"refused by the system", &testing::InstallUnstartableLauncher},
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

TEST_F(LaunchTest, FailedRandomDrawCreatesNothingAndLeavesTheEnvironment) {
  InstallTestLauncher(version_directory_, "exit 0\n");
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
  platform::RemoveEnvironmentVariable(kLauncherEventVariable);
  EXPECT_TRUE(Records().empty());
}

TEST_F(LaunchTest, FailedStartLeavesNoLauncherRunning) {
  InstallTestLauncher(version_directory_, "signal\nhang\n");
  for (platform::FaultCall call : testing::StartFaultCalls()) {
    SCOPED_TRACE(static_cast<int>(call));
    testing::FaultInjector faults;
    faults.FailNth(call, 1);
    EXPECT_FALSE(LaunchVersion(root_, 1, false));
    EXPECT_EQ(EventVariable(), std::nullopt);
    // No process was made when the start itself failed.
    if (call == platform::FaultCall::kSpawn) {
      EXPECT_TRUE(Records().empty());
    }
  }
  // A launcher started before a later step failed may have recorded itself before it was killed;
  // it must be gone and already reaped.
  for (const LauncherRecord& record : Records()) {
    EXPECT_TRUE(testing::GoneAndReaped(record)) << "pid " << record.at("pid");
  }
}

}  // namespace
}  // namespace vornix
