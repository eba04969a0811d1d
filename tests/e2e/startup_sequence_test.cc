// The real bootstrap executable against real install trees: every way a start can end, with the
// exit code, the state files it leaves and the launchers it ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/file.h"
#include "support/install_fixture.h"
#include "support/open_watch.h"
#include "sync/state_lock.h"

namespace vornix::testing {
namespace {

// Scripts a launcher for each version, writes a state record, and checks what one bootstrap run
// does with them. The tests expect at most two hand-offs: the first to current, or to previous if
// current is rejected, and after a failed launcher a second one from the state as read again under
// a new lock. State files are compared as raw text, so a rewrite with other bytes shows. Tests
// that act between the attempts keep the first launcher waiting until Release, and take the state
// lock before that.
StateRecord Record(uint64_t current, uint64_t previous, uint64_t pending, uint64_t bad,
                   uint64_t highest, uint32_t attempts) {
  return StateRecord{current, previous, pending, bad, highest, attempts};
}

// A missing file gives nullopt and an empty one an empty string, so comparing two results also
// shows a file that was created or removed.
std::optional<std::string> ReadIfExists(const std::string& path) {
  if (!platform::PathExists(path)) return std::nullopt;
  return ReadFileOrDie(path);
}

// remove() returns false for a missing path without setting an error, so this also fails when
// there was nothing to take away.
void RemoveOrFail(const std::string& path) {
  std::error_code error;
  EXPECT_TRUE(std::filesystem::remove(path, error)) << path << ": " << error.message();
}

// create_directory() returns false when the directory is already there, so one left by an earlier
// case fails the test as well.
void MakeDirectoryOrFail(const std::string& path) {
  std::error_code error;
  EXPECT_TRUE(std::filesystem::create_directory(path, error)) << path << ": " << error.message();
}

class StartupSequenceTest : public InstallFixture {
 protected:
  // The state files as they are now, to compare after a run that must write nothing.
  struct Snapshot {
    std::optional<std::string> state;
    std::optional<std::string> backup;
  };
  Snapshot Take() { return {ReadIfExists(StatePath()), ReadIfExists(BackupPath())}; }
  // A state.bak missing both times counts as unchanged. A leftover state.new would show a save
  // that was begun, even with both state files intact.
  void ExpectUnchanged(const Snapshot& before) {
    Snapshot after = Take();
    EXPECT_EQ(after.state, before.state) << "state.txt changed";
    EXPECT_EQ(after.backup, before.backup) << "state.bak changed";
    EXPECT_FALSE(ReadIfExists(JoinPath(root(), "state.new")).has_value());
  }
  // The state file form of a record, as the bootstrap writes it.
  // Takes the state lock while the first launcher runs, lets `change` work on the install, then
  // lets that launcher go on.
  int RunWithChangeDuringFirstLaunch(uint64_t first, const std::function<void()>& change,
                                     const std::vector<std::string>& args = {}) {
    int pid = StartBootstrap(args);
    // The recorded launch shows that the first attempt is past its reading of the state, so the
    // change can reach only the second. The launcher's script must wait for the release, or it
    // could end before the change is made.
    EXPECT_TRUE(WaitForLaunches(first, 1));
    {
      StateLock lock("state", root(), kStateLockTimeoutMs);
      EXPECT_TRUE(lock.IsHeld());
      change();
    }
    // The inner scope has dropped the lock by now. The end of this launcher sends the bootstrap
    // into its second attempt, which needs that lock and ends with 1 if it cannot get it.
    Release(first);
    return WaitBootstrap(pid);
  }
};

TEST_F(StartupSequenceTest, CurrentPassesAndSignalsWritesNoStateFile) {
  AddVersion(2, "signal");
  WriteState(Record(2, 1, 0, 0, 2, 0));
  Snapshot before = Take();
  EXPECT_EQ(RunBootstrap(), 0);
  ExpectUnchanged(before);
  ASSERT_EQ(Launches(2).size(), 1u);
  EXPECT_TRUE(Launches(1).empty());
  EXPECT_EQ(Launches(2)[0].at("cwd"), VersionDir(2));
}

TEST_F(StartupSequenceTest, LauncherThatEndsWithZeroCountsAsStarted) {
  // This launcher ends without signalling, and still no rollback to version 1 follows; with "exit
  // 1" the hand-off would count as failed.
  AddVersion(2, "exit 0");
  WriteState(Record(2, 1, 0, 0, 2, 0));
  EXPECT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_TRUE(Launches(1).empty());
}

TEST_F(StartupSequenceTest, FreshInstallRecoversDefaultsAndStartsTheBaseline) {
  EXPECT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(ReadFileOrDie(StatePath()), StateFileBytes(StateRecord{}));
  // The defaults go to both files, so a readable backup exists after the very first start.
  EXPECT_EQ(ReadFileOrDie(BackupPath()), StateFileBytes(StateRecord{}));
  EXPECT_EQ(Launches(1).size(), 1u);
}

// Declared ahead because the struct below points to member functions of this class, while the
// class takes the struct as its test parameter.
class FirstAttemptEndingTest;

// A start that ends with 1 on its first attempt: the install it meets, and what state.bak holds
// after it.
struct FirstAttemptEnding {
  const char* name;
  // Runs before the snapshot is taken, so its own writes do not count as changes.
  void (FirstAttemptEndingTest::*prepare)();
  // A save that fails after rotating the backup leaves state.bak a copy of the good state.txt.
  bool backup_becomes_state;
};

// The preparing methods are public so that the table outside the class can take their addresses.
class FirstAttemptEndingTest : public StartupSequenceTest,
                               public ::testing::WithParamInterface<FirstAttemptEnding> {
 public:
  // State neither loaded nor recovered: state.txt damaged, baseline incomplete.
  void StateNotRecovered() {
    WriteFileOrDie(StatePath(), "VORNIX-STATE-1\ngarbage\n");
    // Damaged state alone would not end the start: with a complete baseline, recovery can fall
    // back to the defaults.
    RemoveOrFail(JoinPath(VersionDir(1), "updater.exe"));
  }
  // Current rejected and previous is 0: bad does not receive it.
  void NoPrevious() {
    AddVersion(2, "signal");
    Damage(2);
    WriteState(Record(2, 0, 0, 1, 2, 0));
  }
  // Current and previous both rejected.
  void BothRejected() {
    AddVersion(2, "signal");
    AddVersion(3, "signal");
    Damage(2);
    Damage(3);
    WriteState(Record(3, 2, 0, 0, 3, 1));
  }
  // The rollback's save fails: state.new cannot be made.
  void RollbackSaveFails() {
    AddVersion(2, "signal");
    Damage(2);
    WriteState(Record(2, 1, 0, 0, 2, 0));
    // A directory under that name keeps the save from creating its file, even for a user whom file
    // permissions would not stop.
    MakeDirectoryOrFail(JoinPath(root(), "state.new"));
  }
};

TEST_P(FirstAttemptEndingTest, EndsWithOneAndWritesNothing) {
  (this->*GetParam().prepare)();
  Snapshot before = Take();
  EXPECT_EQ(RunBootstrap(), 1);
  Snapshot after = Take();
  EXPECT_EQ(after.state, before.state);
  EXPECT_EQ(after.backup, GetParam().backup_becomes_state ? before.state : before.backup);
  // Sequence 1 is checked too: the baseline must not be started as a last resort when previous is
  // 0 or rejected.
  for (uint64_t sequence : {1, 2, 3}) EXPECT_TRUE(Launches(sequence).empty()) << sequence;
}

const FirstAttemptEnding kFirstAttemptEndings[] = {
    {"StateNotRecovered", &FirstAttemptEndingTest::StateNotRecovered, false},
    {"NoPrevious", &FirstAttemptEndingTest::NoPrevious, false},
    {"BothRejected", &FirstAttemptEndingTest::BothRejected, false},
    {"RollbackSaveFails", &FirstAttemptEndingTest::RollbackSaveFails, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, FirstAttemptEndingTest, ::testing::ValuesIn(kFirstAttemptEndings),
                         [](const ::testing::TestParamInfo<FirstAttemptEnding>& info) {
                           // GoogleTest takes only letters, digits and underscores here, and the
                           // names must differ, so a row's name cannot be a sentence.
                           return std::string(info.param.name);
                         });

TEST_F(StartupSequenceTest, CurrentFailsAndPreviousPassesRollsBackAndLaunchesPrevious) {
  AddVersion(2, "signal");
  AddVersion(3, "signal");
  Damage(3);
  WriteState(Record(3, 2, 3, 1, 3, 2));
  const std::string old_state = ReadFileOrDie(StatePath());
  EXPECT_EQ(RunBootstrap(), 0);
  // From (3, 2, 3, 1, 3, 2): current takes previous, 2; previous and pending go to 0; bad changes
  // from 1 to the rejected 3; highest stays 3; attempts goes from 2 to 0.
  EXPECT_EQ(ReadFileOrDie(StatePath()), StateFileBytes(Record(2, 0, 0, 3, 3, 0)));
  EXPECT_EQ(ReadFileOrDie(BackupPath()), old_state);
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_TRUE(Launches(3).empty());
}

TEST_F(StartupSequenceTest, FailedFirstHandOffRollsBackUnderANewLockAndReturnsTheSecondResult) {
  for (const char* second : {"signal", "exit 4"}) {
    SCOPED_TRACE(second);
    AddVersion(2, second);
    AddVersion(3, "exit 1");
    WriteState(Record(3, 2, 0, 0, 3, 1));
    // Both passes write the same state, so the first pass's backup would satisfy the check below
    // even if the second pass saved none.
    std::filesystem::remove(BackupPath());
    const std::string old_state = ReadFileOrDie(StatePath());
    // The launcher's exit code 4 is not passed on: a failed second hand-off gives 1.
    const int expected = std::string(second) == "signal" ? 0 : 1;
    EXPECT_EQ(RunBootstrap({"--resume"}), expected);
    // No third hand-off: one launch each, and the state keeps the second rollback.
    ASSERT_EQ(Launches(3).size(), 1u);
    ASSERT_EQ(Launches(2).size(), 1u);
    EXPECT_EQ(ReadFileOrDie(StatePath()), StateFileBytes(Record(2, 0, 0, 3, 3, 0)));
    EXPECT_EQ(ReadFileOrDie(BackupPath()), old_state);
    for (const LauncherRecord& launch : {Launches(3)[0], Launches(2)[0]}) {
      // argc counts the program itself, so 2 means that --resume is the only argument, and the
      // second hand-off must pass it on like the first.
      EXPECT_EQ(launch.at("argc"), "2");
      EXPECT_EQ(launch.at("argv.1"), "--resume");
    }
    // Launch records stay in the version's directory, so without this the next pass would count
    // two launches.
    RemoveOrFail(JoinPath(VersionDir(2), "launcher-record.txt"));
    RemoveOrFail(JoinPath(VersionDir(3), "launcher-record.txt"));
  }
}

TEST_F(StartupSequenceTest, SecondAttemptEndingsAfterAFailedHandOff) {
  struct Case {
    const char* name;
    StateRecord state;
    bool damage_previous;
    bool block_save;
  };
  const Case cases[] = {
      {"previous is 0 in the re-read state", Record(3, 0, 0, 0, 3, 0), false, false},
      {"previous version rejected", Record(3, 2, 0, 0, 3, 0), true, false},
      {"second rollback's save fails", Record(3, 2, 0, 0, 3, 0), false, true},
  };
  AddVersion(3, "exit 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the one before may have damaged version 2 and the last
    // case needs it intact.
    AddVersion(2, "signal");
    if (c.damage_previous) Damage(2);
    const std::string state_new = JoinPath(root(), "state.new");
    // Version 3 passes its checks, so the first attempt saves nothing and the block is met only by
    // the second attempt's rollback.
    if (c.block_save) MakeDirectoryOrFail(state_new);
    WriteState(c.state);
    Snapshot before = Take();
    EXPECT_EQ(RunBootstrap(), 1);
    Snapshot after = Take();
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.backup, c.block_save ? before.state : before.backup);
    EXPECT_EQ(Launches(3).size(), 1u);
    // Version 2 is intact in the last case, yet it must not start: a rollback has to be saved
    // before its version is launched.
    EXPECT_TRUE(Launches(2).empty());
    if (c.block_save) RemoveOrFail(state_new);
    std::filesystem::remove(JoinPath(VersionDir(3), "launcher-record.txt"));
  }
}

TEST_F(StartupSequenceTest, FirstRollbackThenFailedHandOffEndsWithoutASecondLaunch) {
  AddVersion(2, "exit 1");
  AddVersion(3, "signal");
  Damage(3);
  WriteState(Record(3, 2, 0, 0, 3, 0));
  EXPECT_EQ(RunBootstrap(), 1);
  // The first rollback cleared previous, so the second attempt has nothing to fall back to.
  EXPECT_EQ(ReadFileOrDie(StatePath()), StateFileBytes(Record(2, 0, 0, 3, 3, 0)));
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_TRUE(Launches(1).empty());
}

TEST_F(StartupSequenceTest, StateDamagedBetweenTheAttemptsIsNotRecoveredFromTheBackup) {
  AddVersion(2, "signal");
  AddVersion(3, "wait-file go\nexit 1");
  WriteState(Record(3, 2, 0, 0, 3, 0));
  const std::string damaged = "VORNIX-STATE-1\ncurrent=3\n";
  // At the first attempt a state that does not load leads to recovery. Here the second attempt
  // ends with 1 and leaves the damaged bytes for the next start.
  EXPECT_EQ(RunWithChangeDuringFirstLaunch(3, [&] { WriteFileOrDie(StatePath(), damaged); }), 1);
  EXPECT_EQ(ReadFileOrDie(StatePath()), damaged);
  EXPECT_TRUE(Launches(2).empty());
}

TEST_F(StartupSequenceTest, CurrentChangedBetweenTheAttemptsIsWhatGoesToBad) {
  AddVersion(2, "signal");
  AddVersion(3, "wait-file go\nexit 1");
  WriteState(Record(3, 2, 0, 0, 3, 0));
  // The launcher that failed was version 3, but the rollback goes by the state it reads again: 5
  // goes to bad, 2 becomes current and highest stays 5. The test installs no version 5.
  EXPECT_EQ(RunWithChangeDuringFirstLaunch(3, [&] { WriteState(Record(5, 2, 0, 0, 5, 0)); }), 0);
  EXPECT_EQ(ReadFileOrDie(StatePath()), StateFileBytes(Record(2, 0, 0, 5, 5, 0)));
  EXPECT_EQ(Launches(2).size(), 1u);
}

TEST_F(StartupSequenceTest, SecondLockNotObtainedEndsWithOne) {
  AddVersion(2, "signal");
  AddVersion(3, "wait-file go\nexit 1");
  WriteState(Record(3, 2, 0, 0, 3, 0));
  Snapshot before = Take();
  int pid = StartBootstrap();
  // Taking the lock before this launch is recorded could make the first attempt miss it instead of
  // the second.
  ASSERT_TRUE(WaitForLaunches(3, 1));
  {
    // Held from before the first launcher ends until after the bootstrap gave up waiting.
    StateLock lock("state", root(), kStateLockTimeoutMs);
    ASSERT_TRUE(lock.IsHeld());
    Release(3);
    // Waiting inside the scope matters: a lock dropped earlier could let the second attempt roll
    // back and start version 2.
    EXPECT_EQ(WaitBootstrap(pid), 1);
  }
  ExpectUnchanged(before);
  EXPECT_TRUE(Launches(2).empty());
}

TEST_F(StartupSequenceTest, LockHeldByAnotherProcessEndsWithOneWithoutReadingState) {
  WriteState(StateRecord{});
  WriteFileOrDie(BackupPath(), StateFileBytes(StateRecord{}));
  // Taken before the watches are set, because the snapshot itself opens both files.
  Snapshot before = Take();
  OpenWatch state(StatePath());
  OpenWatch backup(BackupPath());
  {
    StateLock lock("state", root(), kStateLockTimeoutMs);
    ASSERT_TRUE(lock.IsHeld());
    EXPECT_EQ(RunBootstrap(), 1);
  }
  if (!state.Available()) {
    std::printf("no open watch on this system: that neither state file was opened is not seen\n");
  }
  // Both watches are asked before ExpectUnchanged, which reads the state files and would count as
  // an opening.
  EXPECT_FALSE(state.Opened());
  EXPECT_FALSE(backup.Opened());
  ExpectUnchanged(before);
  EXPECT_TRUE(Launches(1).empty());
}

}  // namespace
}  // namespace vornix::testing
