// Recovery from every condition of the state files, and that a valid state or a rebuild writes
// nothing.

#include "state/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fs/path.h"
#include "support/install_fixture.h"
#include "support/signed_version.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

// The order is that of the record's fields: Record(4, 3, 5, 2, 5, 2) has current 4, previous 3,
// pending 5, bad 2, highest 5 and attempts 2.
StateRecord Record(uint64_t current, uint64_t previous, uint64_t pending, uint64_t bad,
                   uint64_t highest, uint32_t attempts) {
  return StateRecord{current, previous, pending, bad, highest, attempts};
}

// No value means no such entry, which differs from an empty file. symlink_status does not follow
// links, so a dangling link counts as present.
std::optional<std::string> Content(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;
  return ReadFileOrDie(path);
}

void RemoveOrDie(const std::string& path) {
  // remove also returns false when there was nothing to remove, so a misspelt name fails here
  // instead of leaving a test that proves nothing.
  std::error_code error;
  ASSERT_TRUE(std::filesystem::remove(path, error)) << path << ": " << error.message();
}

// An install with its baseline; state files are written by each test.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteBaseline(root()); }
  const std::string& root() const { return dir_.path(); }
  std::string Path(const char* name) const { return dir_.Join(name); }
  // The header and the first field are well formed, but the text stops before the other fields and
  // the checksum, so the file is refused.
  void Damage() { WriteFileOrDie(Path("state.txt"), "VORNIX-STATE-1\ncurrent=1\n"); }

 private:
  ScopedTempDir dir_;
};

TEST_F(RecoveryTest, ValidStateIsUsedAsReadAndNothingIsWritten) {
  const StateRecord stored = Record(1, 0, 1, 0, 4, 2);  // a pending version stays pending
  WriteFileOrDie(Path("state.txt"), StateFileBytes(stored));
  const std::string before = testing::FileIdentity(Path("state.txt"));
  ASSERT_FALSE(before.empty());
  // The baseline matters only when state.txt is refused.
  RemoveOrDie(JoinPath(VersionDirectory(root(), 1), "updater.exe"));

  // Every field differs from the stored one, so equality below shows that each was loaded.
  StateRecord record = Record(9, 9, 9, 9, 9, 1);
  ASSERT_TRUE(LoadOrRecoverState(root(), record));
  EXPECT_EQ(record, stored);
  EXPECT_EQ(testing::FileIdentity(Path("state.txt")), before);
  // A valid state.txt does not cause a missing backup to be made.
  EXPECT_FALSE(Content(Path("state.bak")).has_value());
}

TEST_F(RecoveryTest, MissingBaselineFileRefusesAndWritesNothing) {
  for (const char* missing : {"vornix.tarnwick.exe", "launcher.exe", "updater.exe"}) {
    SCOPED_TRACE(missing);
    // A fresh install for each pass, so that exactly one baseline file is missing at a time.
    ScopedTempDir other;
    WriteBaseline(other.path());
    RemoveOrDie(JoinPath(VersionDirectory(other.path(), 1), missing));
    WriteFileOrDie(other.Join("state.txt"), "damaged");
    // The backup is valid, so the refusal comes from the missing baseline file and not from a lack
    // of state to recover.
    const std::string backup = StateFileBytes(Record(1, 0, 0, 0, 3, 0));
    WriteFileOrDie(other.Join("state.bak"), backup);

    StateRecord record = Record(7, 0, 0, 0, 7, 0);
    EXPECT_FALSE(LoadOrRecoverState(other.path(), record));
    // A refusal leaves the caller's record as it was.
    EXPECT_EQ(record, Record(7, 0, 0, 0, 7, 0));
    EXPECT_EQ(ReadFileOrDie(other.Join("state.txt")), "damaged");
    EXPECT_EQ(ReadFileOrDie(other.Join("state.bak")), backup);
    EXPECT_FALSE(Content(other.Join("state.new")).has_value());
  }
}

TEST_F(RecoveryTest, BackupWithPendingMarksItBadAndRaisesHighest) {
  WriteSignedVersion(root(), 9);
  Damage();
  const std::string backup = StateFileBytes(Record(4, 3, 5, 2, 5, 2));
  WriteFileOrDie(Path("state.bak"), backup);

  StateRecord record;
  ASSERT_TRUE(LoadOrRecoverState(root(), record));
  // The pending version 5 becomes the bad one, replacing 2, and its attempts are cleared. highest
  // goes from 5 to 9 because version 9 is signed in the install; current and previous come from
  // the backup unchanged.
  EXPECT_EQ(record, Record(4, 3, 0, 5, 9, 0));
  EXPECT_EQ(ReadFileOrDie(Path("state.txt")), StateFileBytes(record));
  // The new state goes to state.txt alone: a backup that could be read keeps its old content,
  // pending version included.
  EXPECT_EQ(ReadFileOrDie(Path("state.bak")), backup);
}

TEST_F(RecoveryTest, BackupWithoutPendingKeepsBadAndAttempts) {
  Damage();
  // With no pending version there is nothing to mark bad, so bad 2 and attempts 2 come through as
  // stored, and highest stays at 5.
  WriteFileOrDie(Path("state.bak"), StateFileBytes(Record(4, 3, 0, 2, 5, 2)));
  StateRecord record;
  ASSERT_TRUE(LoadOrRecoverState(root(), record));
  EXPECT_EQ(record, Record(4, 3, 0, 2, 5, 2));
}

TEST_F(RecoveryTest, BothRefusedGivesTheDefaultsRaisedToTheHighestSignedVersion) {
  struct Case {
    const char* name;
    bool add_version_7;
    StateRecord expected;
  };
  // A signed version 7 raises only highest, from the default 1 to 7. current stays 1: recovery
  // does not select a version merely because it is present.
  for (const Case& c : {Case{"no versions", false, StateRecord{}},
                        Case{"version 7 signed", true, Record(1, 0, 0, 0, 7, 0)}}) {
    SCOPED_TRACE(c.name);
    ScopedTempDir other;
    WriteBaseline(other.path());
    if (c.add_version_7) WriteSignedVersion(other.path(), 7);
    WriteFileOrDie(other.Join("state.txt"), "damaged");
    WriteFileOrDie(other.Join("state.bak"), "damaged too");
    StateRecord record;
    ASSERT_TRUE(LoadOrRecoverState(other.path(), record));
    EXPECT_EQ(record, c.expected);
    EXPECT_EQ(ReadFileOrDie(other.Join("state.txt")), StateFileBytes(c.expected));
    // A damaged backup is left as found, unlike a missing one, which is filled.
    EXPECT_EQ(ReadFileOrDie(other.Join("state.bak")), "damaged too");
  }
}

// Neither state file exists here, so the defaults are written to both.
TEST_F(RecoveryTest, MissingBackupReceivesACopyOfTheNewState) {
  StateRecord record;
  ASSERT_TRUE(LoadOrRecoverState(root(), record));
  EXPECT_EQ(record, StateRecord{});
  EXPECT_EQ(ReadFileOrDie(Path("state.txt")), StateFileBytes(StateRecord{}));
  EXPECT_EQ(ReadFileOrDie(Path("state.bak")), StateFileBytes(StateRecord{}));
}

TEST_F(RecoveryTest, HighestIsNeverLowered) {
  WriteSignedVersion(root(), 9);
  // The backup's 12 is above the signed version 9, and the larger of the two wins.
  WriteFileOrDie(Path("state.bak"), StateFileBytes(Record(1, 0, 0, 0, 12, 0)));
  StateRecord record;
  ASSERT_TRUE(LoadOrRecoverState(root(), record));
  EXPECT_EQ(record.highest, 12u);
}

// The same files as in BackupWithPendingMarksItBadAndRaisesHighest give the same record, but
// RebuildState only computes it: the damaged state.txt stays and no state.new appears.
TEST_F(RecoveryTest, RebuildWritesNothing) {
  WriteSignedVersion(root(), 9);
  Damage();
  WriteFileOrDie(Path("state.bak"), StateFileBytes(Record(4, 3, 5, 2, 5, 2)));
  const std::optional<std::string> state = Content(Path("state.txt"));
  StateRecord record;
  ASSERT_TRUE(RebuildState(root(), record));
  EXPECT_EQ(record, Record(4, 3, 0, 5, 9, 0));
  EXPECT_EQ(Content(Path("state.txt")), state);
  EXPECT_FALSE(Content(Path("state.new")).has_value());
}

}  // namespace
}  // namespace vornix::testing
