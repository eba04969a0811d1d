#include "launch/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/named_objects.h"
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

// An install root with a blank in its name and the test launcher as version 1's launcher.exe.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.Join("install root");
    version_directory_ = VersionDirectory(root_, 1);
    testing::MakeDirectories(version_directory_);
    unsetenv(kLauncherEventVariable);
  }

  void TearDown() override {
    testing::KillLaunchers(Records());
    EXPECT_TRUE(LaunchEvents().empty()) << "a launch event was left behind";
    const char* variable = getenv(kLauncherEventVariable);
    EXPECT_EQ(variable, nullptr) << variable;
  }

  std::vector<LauncherRecord> Records() const { return ReadLauncherRecords(version_directory_); }

  LauncherRecord OnlyRecord() const {
    std::vector<LauncherRecord> records = Records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? LauncherRecord() : records.front();
  }

  // The launch FIFOs in the object directory.
  static std::vector<std::string> LaunchEvents() {
    std::string directory;
    if (!platform::ObjectDirectory(directory)) return {"<no object directory>"};
    std::vector<std::string> events;
    for (const std::string& name : testing::DirectoryNames(directory)) {
      if (name.rfind("VornixMicroClient-launch-", 0) == 0) events.push_back(name);
    }
    return events;
  }

  testing::ScopedTempDir temp_;
  std::string root_;
  std::string version_directory_;
};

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
      {"kill-self\n", false},                  // killed by a signal: no exit code
  };
  // Installed once: a launcher that signalled may still be ending, and its file stays busy.
  InstallTestLauncher(version_directory_, "");
  std::vector<LauncherRecord> started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    std::remove(JoinPath(version_directory_, "launcher-record.txt").c_str());
    testing::WriteFileOrDie(JoinPath(version_directory_, "behaviour.txt"), c.behaviour);
    EXPECT_EQ(LaunchVersion(root_, 1, false), c.ready);
    std::vector<LauncherRecord> records = Records();
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(LaunchEvents().empty());
    started.insert(started.end(), records.begin(), records.end());
  }
  // Launchers that signalled were never reaped by the hand-off.
  testing::KillLaunchers(started);
}

TEST_F(LaunchTest, ReturnsAfterTheSignalWhileTheLauncherRunsOn) {
  InstallTestLauncher(version_directory_, "signal\nhang\n");
  ASSERT_TRUE(LaunchVersion(root_, 1, false));
  LauncherRecord record = OnlyRecord();
  EXPECT_TRUE(testing::LauncherRunning(record)) << "pid " << record["pid"];
  pid_t pid = static_cast<pid_t>(std::stol(record["pid"]));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the launcher was reaped or never started";
}

TEST_F(LaunchTest, LauncherGetsItsPathArgumentsAndVersionDirectory) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  std::string launcher = JoinPath(version_directory_, "launcher.exe");
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "no resume");
    std::remove(JoinPath(version_directory_, "launcher-record.txt").c_str());
    ASSERT_TRUE(LaunchVersion(root_, 1, resume));
    LauncherRecord record = OnlyRecord();
    EXPECT_EQ(record["argc"], resume ? "2" : "1");
    EXPECT_EQ(record["argv.0"], launcher);
    if (resume) {
      EXPECT_EQ(record["argv.1"], "--resume");
    }
    EXPECT_EQ(record["cwd"], version_directory_);
    EXPECT_EQ(record["sid"], record["pid"]) << "not started in a session of its own";
  }
}

TEST_F(LaunchTest, LauncherSeesAFreshEventNameAndTheCallerKeepsNone) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  // A variable the caller inherited is replaced for the launcher and gone afterwards.
  setenv(kLauncherEventVariable, "Local\\inherited", 1);
  ASSERT_TRUE(LaunchVersion(root_, 1, false));
  EXPECT_EQ(getenv(kLauncherEventVariable), nullptr);
  ASSERT_TRUE(LaunchVersion(root_, 1, false));

  std::vector<LauncherRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  std::string prefix = ObjectName("launch", root_) + "-";
  ASSERT_EQ(prefix.rfind("Local\\VornixMicroClient-launch-", 0), 0u);
  for (LauncherRecord& record : records) {
    EXPECT_EQ(record["event_set"], "1");
    const std::string& name = record["event"];
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    std::string token = name.substr(prefix.size());
    EXPECT_EQ(token.size(), 32u) << name;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  }
  EXPECT_NE(records[0]["event"], records[1]["event"]);
}

TEST_F(LaunchTest, LauncherInheritsOnlyNullStandardDescriptorsAndCleanSignals) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  // Left open across exec on purpose: the start itself must keep it from the launcher.
  int leaked = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 3) << std::strerror(errno);
  sigset_t blocked;
  sigset_t previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &previous_mask);
  struct sigaction ignore = {};
  struct sigaction previous_action = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &previous_action);

  bool ready = LaunchVersion(root_, 1, false);

  sigaction(SIGUSR2, &previous_action, nullptr);
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  close(leaked);
  ASSERT_TRUE(ready);
  LauncherRecord record = OnlyRecord();
  std::map<int, std::string> expected = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  EXPECT_EQ(testing::RecordedDescriptors(record), expected);
  EXPECT_EQ(std::stoull(record["sigblk"], nullptr, 16), 0u);
  // The C library keeps its two internal real-time signals (32 and 33) to itself.
  EXPECT_EQ(std::stoull(record["sigign"], nullptr, 16) & 0x7fffffffULL, 0u) << record["sigign"];
}

TEST_F(LaunchTest, AMissingOrUnusableLauncherFailsWithoutWaiting) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& directory);
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"not executable",
       [](const std::string& directory) {
         InstallTestLauncher(directory, "signal\nhang\n");
         chmod((directory + "/launcher.exe").c_str(), 0644);
       }},
      {"a directory",
       [](const std::string& directory) { testing::MakeDirectories(directory + "/launcher.exe"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempDir temp;
    std::string root = temp.Join("r");
    std::string directory = VersionDirectory(root, 4);
    testing::MakeDirectories(directory);
    c.prepare(directory);
    EXPECT_FALSE(LaunchVersion(root, 4, true));
    EXPECT_TRUE(ReadLauncherRecords(directory).empty());
    EXPECT_EQ(getenv(kLauncherEventVariable), nullptr);
  }
  // No version directory at all: the working directory cannot be entered.
  EXPECT_FALSE(LaunchVersion(root_, 9, false));
}

TEST_F(LaunchTest, FailedRandomDrawCreatesNothingAndLeavesTheEnvironment) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  setenv(kLauncherEventVariable, "Local\\inherited", 1);
  {
    testing::FaultInjector faults;
    faults.FailAll(platform::FaultCall::kRandom);
    EXPECT_TRUE(MakeLaunchToken().empty());
    EXPECT_FALSE(LaunchVersion(root_, 1, false));
    EXPECT_EQ(faults.Count(platform::FaultCall::kSpawn), 0);
  }
  const char* variable = getenv(kLauncherEventVariable);
  EXPECT_STREQ(variable, "Local\\inherited");
  unsetenv(kLauncherEventVariable);
  EXPECT_TRUE(Records().empty());
}

TEST_F(LaunchTest, FailedStartLeavesNoLauncherRunning) {
  InstallTestLauncher(version_directory_, "signal\nhang\n");
  for (platform::FaultCall call : {platform::FaultCall::kSpawn, platform::FaultCall::kPidfdOpen}) {
    SCOPED_TRACE(static_cast<int>(call));
    testing::FaultInjector faults;
    faults.FailNth(call, 1);
    EXPECT_FALSE(LaunchVersion(root_, 1, false));
    EXPECT_EQ(getenv(kLauncherEventVariable), nullptr);
  }
  // The launcher started before pidfd_open failed may have recorded itself before it was killed;
  // it must be gone and already reaped.
  for (const LauncherRecord& record : Records()) {
    EXPECT_FALSE(testing::LauncherRunning(record));
    pid_t pid = static_cast<pid_t>(std::stol(record.at("pid")));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  }
}

// Puts another program over launcher.exe when the start begins: after the launcher was opened
// (and, for a signed version, hashed), before the process is made.
struct SwapAtStart {
  std::string replacement;
  std::string launcher;
  bool swapped = false;

  static bool Hook(platform::FaultCall call, void* context) {
    auto* self = static_cast<SwapAtStart*>(context);
    if (call == platform::FaultCall::kSpawn && !self->swapped) {
      self->swapped = rename(self->replacement.c_str(), self->launcher.c_str()) == 0;
    }
    return false;
  }
};

TEST_F(LaunchTest, TheFileOpenedForTheStartIsTheOneThatStartsWhateverIsPutAtItsPath) {
  const std::string launcher = JoinPath(version_directory_, "launcher.exe");
  const std::string replacement = JoinPath(version_directory_, "replacement");
  const std::string replacement_ran = JoinPath(version_directory_, "replacement-ran");
  const std::string script_ran = JoinPath(version_directory_, "script-ran");
  for (bool script : {false, true}) {
    SCOPED_TRACE(script ? "#! script" : "ELF image");
    std::remove(JoinPath(version_directory_, "launcher-record.txt").c_str());
    if (script) {
      testing::WriteFileOrDie(launcher, "#!/bin/sh\necho \"$0\" > script-ran\n");
      ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
    } else {
      InstallTestLauncher(version_directory_, "exit 0\n");
    }
    testing::WriteFileOrDie(replacement, "#!/bin/sh\necho ran > replacement-ran\n");
    ASSERT_EQ(chmod(replacement.c_str(), 0755), 0);
    SwapAtStart swap{replacement, launcher};
    platform::SetFaultHook(&SwapAtStart::Hook, &swap);
    const bool ready = LaunchVersion(root_, 1, false);
    platform::SetFaultHook(nullptr, nullptr);
    EXPECT_TRUE(swap.swapped);
    EXPECT_TRUE(ready);
    EXPECT_FALSE(std::filesystem::exists(replacement_ran)) << "the swapped-in file started";
    if (script) {
      // The interpreter reads the script that was opened, through its descriptor 3.
      EXPECT_EQ(testing::ReadFileOrDie(script_ran), "/dev/fd/3\n");
    } else {
      EXPECT_EQ(Records().size(), 1u);
    }
  }
}

// The same swap for a signed version, between its check (the hash of launcher.exe) and its start.
TEST_F(LaunchTest, TheLauncherThatWasHashedIsTheOneThatStarts) {
  testing::VersionFiles files = testing::RequiredVersionFiles(2);
  files["launcher.exe"] = testing::ReadFileOrDie(testing::TestLauncherPath());
  const std::string directory = testing::WriteSignedVersion(root_, 2, files);
  const std::string launcher = JoinPath(directory, "launcher.exe");
  ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
  testing::WriteFileOrDie(JoinPath(directory, "behaviour.txt"), "exit 0\n");
  const std::string replacement = JoinPath(directory, "replacement");
  testing::WriteFileOrDie(replacement, "#!/bin/sh\necho ran > replacement-ran\n");
  ASSERT_EQ(chmod(replacement.c_str(), 0755), 0);
  platform::UniqueFd hashed;
  ASSERT_TRUE(VerifyVersion(root_, 2, hashed));
  ASSERT_TRUE(hashed.valid());
  SwapAtStart swap{replacement, launcher};
  platform::SetFaultHook(&SwapAtStart::Hook, &swap);
  const bool ready = LaunchVersion(root_, 2, false, std::move(hashed));
  platform::SetFaultHook(nullptr, nullptr);
  EXPECT_TRUE(swap.swapped);
  EXPECT_TRUE(ready);
  EXPECT_FALSE(std::filesystem::exists(JoinPath(directory, "replacement-ran")));
  EXPECT_EQ(ReadLauncherRecords(directory).size(), 1u);
}

}  // namespace
}  // namespace vornix
