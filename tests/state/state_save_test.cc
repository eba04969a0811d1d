// The state save from every starting configuration: what it leaves, what a restart then reads, and
// what each failure leaves.

#include "state/state_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "platform/fault.h"
#include "platform/file.h"
#include "state/state_record.h"
#include "support/fault_injector.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using platform::FaultCall;
using testing::FaultInjector;
using testing::MakeDirectories;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::StateFileBytes;
using testing::WriteFileOrDie;

const StateRecord kOlder = {2, 1, 0, 0, 2, 0};   // in state.bak of a good install
const StateRecord kOld = {3, 2, 0, 0, 3, 1};     // in state.txt of a good install
const StateRecord kBackup = {4, 3, 5, 2, 5, 2};  // in state.bak beside a damaged state.txt
const StateRecord kNew = {6, 3, 0, 5, 6, 0};     // what every save here writes
const std::string kDamaged = "VORNIX-STATE-1\ncurrent=1\n";

enum class Start { kFreshInstall, kGood, kDamagedWithBackup, kDamagedWithoutBackup };

const struct StartCase {
  Start start;
  const char* name;
  // The state a restart reads before the save, if any.
  std::optional<StateRecord> old_state;
} kStarts[] = {
    {Start::kFreshInstall, "fresh install", std::nullopt},
    {Start::kGood, "good state.txt", kOld},
    {Start::kDamagedWithBackup, "damaged state.txt, good state.bak", kBackup},
    {Start::kDamagedWithoutBackup, "damaged state.txt, no state.bak", std::nullopt},
};

void Install(const ScopedTempDir& dir, Start start) {
  switch (start) {
    case Start::kFreshInstall:
      break;
    case Start::kGood:
      WriteFileOrDie(dir.Join("state.txt"), StateFileBytes(kOld));
      WriteFileOrDie(dir.Join("state.bak"), StateFileBytes(kOlder));
      break;
    case Start::kDamagedWithBackup:
      WriteFileOrDie(dir.Join("state.txt"), kDamaged);
      WriteFileOrDie(dir.Join("state.bak"), StateFileBytes(kBackup));
      break;
    case Start::kDamagedWithoutBackup:
      WriteFileOrDie(dir.Join("state.txt"), kDamaged);
      break;
  }
}

// Every entry of the install root with its content ("<directory>" for a directory).
std::map<std::string, std::string> Files(const ScopedTempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    files[name] = entry.is_directory() ? "<directory>" : ReadFileOrDie(entry.path().string());
  }
  return files;
}

// What a restart sees: state.txt, else state.bak.
std::optional<StateRecord> ReadAsRestart(const ScopedTempDir& dir) {
  StateRecord record;
  if (LoadState(dir.path(), record) || ReadStateFile(dir.Join("state.bak"), record)) {
    return record;
  }
  return std::nullopt;
}

TEST(SaveStateTest, EachStartingConfigurationEndsAsDesigned) {
  const struct {
    Start start;
    std::string bak;
  } cases[] = {
      {Start::kFreshInstall, StateFileBytes(kNew)},
      // The backup is a copy of the state.txt that was there before.
      {Start::kGood, StateFileBytes(kOld)},
      {Start::kDamagedWithBackup, StateFileBytes(kBackup)},
      {Start::kDamagedWithoutBackup, StateFileBytes(kNew)},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Install(dir, c.start);
    ASSERT_TRUE(SaveState(dir.path(), kNew)) << static_cast<int>(c.start);
    EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"state.txt", StateFileBytes(kNew)},
                                                              {"state.bak", c.bak}}))
        << static_cast<int>(c.start);
    StateRecord record;
    ASSERT_TRUE(LoadState(dir.path(), record));
    EXPECT_EQ(record, kNew);
  }
}

TEST(SaveStateTest, TheBackupIsAFileCopyOfTheOldStateTxt) {
  ScopedTempDir dir;
  Install(dir, Start::kGood);
  namespace fs = std::filesystem;
  fs::permissions(dir.Join("state.txt"), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  const fs::perms old_permissions = fs::status(dir.Join("state.txt")).permissions();
  ASSERT_TRUE(SaveState(dir.path(), kNew));
  EXPECT_EQ(ReadFileOrDie(dir.Join("state.bak")), StateFileBytes(kOld));
  // The copy keeps the old file's permission bits (0600 on Linux; Windows has only read-only).
  EXPECT_EQ(fs::status(dir.Join("state.bak")).permissions(), old_permissions);
}

TEST(SaveStateTest, SavingTwiceLeavesTwoEqualFiles) {
  ScopedTempDir dir;
  Install(dir, Start::kGood);
  ASSERT_TRUE(SaveState(dir.path(), kNew));
  ASSERT_TRUE(SaveState(dir.path(), kNew));
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"state.txt", StateFileBytes(kNew)},
                                                            {"state.bak", StateFileBytes(kNew)}}));
}

// Whether or not the save copies anything: the copies' own temporary files (of a copy cut short,
// or one that another program held open) go too, and nothing else of the install root.
TEST(SaveStateTest, LeftoversOfInterruptedSavesAreRemoved) {
  const struct {
    Start start;
    std::string bak;
  } cases[] = {
      {Start::kGood, StateFileBytes(kOld)},
      {Start::kDamagedWithBackup, StateFileBytes(kBackup)},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Install(dir, c.start);
    WriteFileOrDie(dir.Join("state.new"), "VORNIX-STATE-1\ncurr");
    WriteFileOrDie(dir.Join("state.bak.new"), StateFileBytes(kOlder));
    WriteFileOrDie(dir.Join("state.bak.new.tmp-4242-0-0"), "VORNIX-STATE-1\n");
    WriteFileOrDie(dir.Join("state.bak.tmp-4242-1-3"), "");
    WriteFileOrDie(dir.Join("notes.tmp-1"), "the player's");
    ASSERT_TRUE(SaveState(dir.path(), kNew)) << static_cast<int>(c.start);
    EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"state.txt", StateFileBytes(kNew)},
                                                              {"state.bak", c.bak},
                                                              {"notes.tmp-1", "the player's"}}))
        << static_cast<int>(c.start);
  }
}

TEST(SaveStateTest, FailuresLeaveTheFilesAsDesigned) {
  using Files_ = std::map<std::string, std::string>;
  const std::string old_file = StateFileBytes(kOld);
  const std::string older_file = StateFileBytes(kOlder);
  const std::string backup_file = StateFileBytes(kBackup);
  const std::string new_file = StateFileBytes(kNew);
  const struct {
    const char* what;
    Start start;
    FaultCall call;
    int nth;
    bool result;
    Files_ after;
  } cases[] = {
      {"copy into state.bak.new fails",
       Start::kGood,
       FaultCall::kCopy,
       1,
       false,
       {{"state.txt", old_file}, {"state.bak", older_file}}},
      // The first rename-like step is the link of the copy, the second the move onto state.bak.
      {"link of the copy fails",
       Start::kGood,
       FaultCall::kRename,
       1,
       false,
       {{"state.txt", old_file}, {"state.bak", older_file}}},
      {"move onto state.bak fails",
       Start::kGood,
       FaultCall::kRename,
       2,
       false,
       {{"state.txt", old_file}, {"state.bak", older_file}, {"state.bak.new", old_file}}},
      {"move onto state.txt fails",
       Start::kGood,
       FaultCall::kRename,
       3,
       false,
       {{"state.txt", old_file}, {"state.bak", old_file}, {"state.new", new_file}}},
      {"write of state.new fails",
       Start::kDamagedWithBackup,
       FaultCall::kWrite,
       1,
       false,
       {{"state.txt", kDamaged}, {"state.bak", backup_file}}},
      {"flush of state.new fails",
       Start::kDamagedWithBackup,
       FaultCall::kFsync,
       1,
       false,
       {{"state.txt", kDamaged}, {"state.bak", backup_file}}},
      {"move of state.new fails",
       Start::kDamagedWithBackup,
       FaultCall::kRename,
       1,
       false,
       {{"state.txt", kDamaged}, {"state.bak", backup_file}, {"state.new", new_file}}},
      // A backup that cannot be made afterwards is no error.
      {"copy of a missing backup fails",
       Start::kFreshInstall,
       FaultCall::kCopy,
       1,
       true,
       {{"state.txt", new_file}}},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Install(dir, c.start);
    {
      FaultInjector faults;
      faults.FailNth(c.call, c.nth);
      EXPECT_EQ(SaveState(dir.path(), kNew), c.result) << c.what;
    }
    EXPECT_EQ(Files(dir), c.after) << c.what;
  }
}

// On Windows a scanner or indexer holds for a moment each file that the last save made, and a move
// onto it is refused meanwhile: every move of a save is tried again, and one held for good fails
// the save as any failed move does.
TEST(SaveStateTest, AMoveRefusedWhileAFileIsHeldOpenIsTriedAgain) {
  for (const StartCase& start : kStarts) {
    ScopedTempDir dir;
    Install(dir, start.start);
    {
      FaultInjector faults;
      // The first two tries of each move are refused.
      for (int nth : {1, 2, 4, 5}) faults.FailNth(FaultCall::kRenameHeldOpen, nth);
      ASSERT_TRUE(SaveState(dir.path(), kNew)) << start.name;
      const int moves = start.start == Start::kGood ? 2 : 1;
      EXPECT_EQ(faults.Count(FaultCall::kRenameHeldOpen), 3 * moves) << start.name;
    }
    EXPECT_EQ(Files(dir).size(), 2u) << start.name;
    EXPECT_EQ(ReadAsRestart(dir), kNew) << start.name;
  }
  ScopedTempDir dir;
  Install(dir, Start::kGood);
  {
    FaultInjector faults;
    faults.FailAll(FaultCall::kRenameHeldOpen);
    EXPECT_FALSE(SaveState(dir.path(), kNew));
    EXPECT_EQ(faults.Count(FaultCall::kRenameHeldOpen), platform::kMoveAttempts);
  }
  EXPECT_EQ(Files(dir),
            (std::map<std::string, std::string>{{"state.txt", StateFileBytes(kOld)},
                                                {"state.bak", StateFileBytes(kOlder)},
                                                {"state.bak.new", StateFileBytes(kOld)}}));
}

TEST(SaveStateTest, AStateNewThatCannotBeRemovedFailsTheSave) {
  ScopedTempDir dir;
  Install(dir, Start::kDamagedWithBackup);
  MakeDirectories(dir.Join("state.new"));
  EXPECT_FALSE(SaveState(dir.path(), kNew));
  EXPECT_EQ(ReadFileOrDie(dir.Join("state.txt")), kDamaged);
  EXPECT_EQ(ReadFileOrDie(dir.Join("state.bak")), StateFileBytes(kBackup));
}

// A crash after k file-system steps: the steps done stay done, every later one fails. Whatever
// k, a restart must read the old or the new state, never an older one and, where a state was
// readable before, never none; and the next save must clean up and succeed.
TEST(SaveStateTest, ACrashAtAnyStepLeavesTheOldOrTheNewState) {
  int cases_run = 0;
  for (const StartCase& start : kStarts) {
    int steps = 0;
    {
      ScopedTempDir dir;
      Install(dir, start.start);
      FaultInjector counter;
      ASSERT_TRUE(SaveState(dir.path(), kNew));
      steps = counter.FileSystemSteps();
    }
    ASSERT_GT(steps, 0);
    std::cout << start.name << ": a full save takes " << steps << " file-system steps\n";
    for (int k = 0; k <= steps; ++k) {
      SCOPED_TRACE(std::string(start.name) + ", crash after step " + std::to_string(k));
      ScopedTempDir dir;
      Install(dir, start.start);
      bool saved;
      {
        FaultInjector faults;
        faults.CrashAfterFileSystemSteps(k);
        saved = SaveState(dir.path(), kNew);
      }
      std::optional<StateRecord> seen = ReadAsRestart(dir);
      if (saved || k == steps) {
        EXPECT_TRUE(saved);
        EXPECT_EQ(seen, kNew);
      } else if (start.old_state.has_value()) {
        ASSERT_TRUE(seen.has_value());
        EXPECT_TRUE(*seen == *start.old_state || *seen == kNew);
      } else {
        EXPECT_TRUE(!seen.has_value() || *seen == kNew);
      }

      ASSERT_TRUE(SaveState(dir.path(), kNew));
      EXPECT_EQ(ReadAsRestart(dir), kNew);
      // Nothing the crashed save made is left, whatever its name.
      std::map<std::string, std::string> files = Files(dir);
      files.erase("state.txt");
      files.erase("state.bak");
      EXPECT_EQ(files, (std::map<std::string, std::string>{}));
      ++cases_run;
    }
  }
  RecordProperty("crash_cases", cases_run);
  std::cout << "crash consistency cases run: " << cases_run << "\n";
}

// The start's save, with the first try of every flush interrupted by a signal (EINTR).
TEST(SaveStateTest, AFlushInterruptedByASignalDoesNotFailTheSave) {
  ScopedTempDir dir;
  ASSERT_TRUE(SaveState(dir.path(), kNew));
  FaultInjector faults;
  for (int nth = 1; nth < 1000; nth += 2) faults.FailNth(FaultCall::kInterruptedFsync, nth);
  EXPECT_TRUE(SaveState(dir.path(), kNew));
  if (faults.Count(FaultCall::kInterruptedFsync) == 0) {
    GTEST_SKIP() << "no flush on this system is interrupted by a signal";
  }
}

}  // namespace
}  // namespace vornix
