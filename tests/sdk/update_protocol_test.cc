// The updater's protocol of the client library (stage, verify, move, promote, confirm) against the
// real bootstrap: each way an unconfirmed or a confirmed version can end after a crash of its
// launcher, a rollback or a damaged state.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fs/path.h"
#include "platform/file.h"
#include "support/c_state.h"
#include "support/fault_injector.h"
#include "support/install_fixture.h"
#include "support/signed_version.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

constexpr uint32_t kLockMs = VORNIX_STATE_LOCK_TIMEOUT_MS;

// Version 2 is installed and confirmed, the baseline before it; version 3 arrives.
const StateRecord kConfirmed2 = {2, 1, 0, 0, 2, 0};
const StateRecord kPromoted3 = {3, 2, 3, 0, 3, 0};
const StateRecord kConfirmed3 = {3, 2, 0, 0, 3, 0};
// What the bootstrap's rollback from an unconfirmed 3 leaves.
const StateRecord kRolledBackFrom3 = {2, 0, 0, 3, 3, 0};

class UpdateProtocolTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    AddVersion(2, "signal");
    WriteState(kConfirmed2);
    WriteFileOrDie(BackupPath(), StateFileBytes(StateRecord{}));
  }

  std::string Staging(uint64_t sequence) const {
    return JoinPath(JoinPath(root(), "staging"), DecimalU64(sequence));
  }

  // The documented sequence up to the promote: the version is written into staging/<n>, checked
  // there, moved into place and promoted.
  void StageAndPromote(uint64_t sequence, const std::string& behaviour) {
    AddVersion(sequence, behaviour);
    MakeDirectories(JoinPath(root(), "staging"));
    std::filesystem::rename(VersionDir(sequence), Staging(sequence));
    ASSERT_EQ(vornix_verify_staged_version(Staging(sequence).c_str(), sequence), VORNIX_OK);
    ASSERT_EQ(vornix_place_staged_version(root().c_str(), Staging(sequence).c_str(), sequence),
              VORNIX_OK);
    EXPECT_FALSE(platform::PathExists(Staging(sequence)));
    vornix_state saved{};
    ASSERT_EQ(vornix_state_promote(root().c_str(), kLockMs, sequence, &saved), VORNIX_OK);
    EXPECT_EQ(FromC(saved), kPromoted3);
    EXPECT_EQ(ReadState(StatePath()), kPromoted3);
    EXPECT_EQ(ReadState(BackupPath()), kConfirmed2);
  }

  void DamageStateFile() { WriteFileOrDie(StatePath(), ReadFileOrDie(StatePath()) + "x"); }
};

// The whole sequence: the bootstrap starts the promoted version, whose launcher has run well, and
// the confirm leaves both state files with the confirmed record, so that a later recovery from
// state.bak finds nothing pending to mark bad.
TEST_F(UpdateProtocolTest, AConfirmedVersionSurvivesARecoveryFromTheBackup) {
  StageAndPromote(3, "signal");
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(3).size(), 1u);
  vornix_state saved{};
  ASSERT_EQ(vornix_state_confirm(root().c_str(), kLockMs, 3, &saved), VORNIX_OK);
  EXPECT_EQ(FromC(saved), kConfirmed3);
  EXPECT_EQ(ReadState(StatePath()), kConfirmed3);
  EXPECT_EQ(ReadState(BackupPath()), kConfirmed3);

  DamageStateFile();
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(ReadState(StatePath()), kConfirmed3);
  EXPECT_EQ(Launches(3).size(), 2u);
  EXPECT_TRUE(Launches(2).empty());
}

// Unconfirmed, its launcher fails before it signals: the bootstrap rolls back to the confirmed
// version, marks the new one bad, and a promote of it again is refused.
TEST_F(UpdateProtocolTest, AnUnconfirmedVersionWhoseLauncherFailsIsRolledBackAndMarkedBad) {
  StageAndPromote(3, "exit 1");
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(3).size(), 1u);
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_EQ(ReadState(StatePath()), kRolledBackFrom3);
  EXPECT_EQ(vornix_state_promote(root().c_str(), kLockMs, 3, nullptr), VORNIX_ERROR_VERSION_BAD);
  EXPECT_EQ(vornix_state_confirm(root().c_str(), kLockMs, 3, nullptr), VORNIX_ERROR_NOT_CURRENT);
  EXPECT_EQ(ReadState(StatePath()), kRolledBackFrom3);
}

// Unconfirmed, its files are damaged after the promote: the bootstrap's check fails, it rolls back
// without starting it, and it is marked bad.
TEST_F(UpdateProtocolTest, AnUnconfirmedVersionThatFailsItsCheckIsRolledBack) {
  StageAndPromote(3, "signal");
  Damage(3);
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_TRUE(Launches(3).empty());
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_EQ(ReadState(StatePath()), kRolledBackFrom3);
}

// Unconfirmed, state.txt is damaged right after the promote: the recovery takes state.bak, the
// record from before the promote, so the new version is simply forgotten (not marked bad; highest
// still knows it) and may be promoted again.
TEST_F(UpdateProtocolTest, AnUnconfirmedVersionIsForgottenWhenStateTxtIsDamaged) {
  StageAndPromote(3, "signal");
  DamageStateFile();
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_TRUE(Launches(3).empty());
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 1, 0, 0, 3, 0}));
  EXPECT_EQ(vornix_state_promote(root().c_str(), kLockMs, 3, nullptr), VORNIX_OK);
  EXPECT_EQ(ReadState(StatePath()), kPromoted3);
}

// Unconfirmed, and another save rotated the promoted record into state.bak before state.txt was
// damaged: the recovery marks the pending version bad but keeps it current, and the bootstrap
// still starts it. Its launcher's confirm, once it has run well, clears the mark.
TEST_F(UpdateProtocolTest, AnUnconfirmedVersionInTheBackupIsMarkedBadByARecoveryButStillRuns) {
  StageAndPromote(3, "signal");
  const auto count_attempt = [](vornix_state* s, void*) {
    s->attempts = 1;
    return 0;
  };
  ASSERT_EQ(vornix_state_update(root().c_str(), kLockMs, count_attempt, nullptr, nullptr),
            VORNIX_OK);
  DamageStateFile();
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(3).size(), 1u);
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{3, 2, 0, 3, 3, 0}));
  ASSERT_EQ(vornix_state_confirm(root().c_str(), kLockMs, 3, nullptr), VORNIX_OK);
  EXPECT_EQ(ReadState(StatePath()), kConfirmed3);
  EXPECT_EQ(ReadState(BackupPath()), kConfirmed3);
}

// A crash at any file-system step of the confirm, followed by a damaged state.txt, must never let
// the bootstrap mark the confirmed version bad once the updater has confirmed again, as the
// launcher does at its next good run: every confirm saves twice, whatever state.bak holds.
TEST_F(UpdateProtocolTest, ACrashDuringTheConfirmIsMendedByTheNextConfirm) {
  StageAndPromote(3, "signal");
  const std::string promoted_state = ReadFileOrDie(StatePath());
  const std::string promoted_backup = ReadFileOrDie(BackupPath());
  int steps = 0;
  {
    FaultInjector counter;
    ASSERT_EQ(vornix_state_confirm(root().c_str(), kLockMs, 3, nullptr), VORNIX_OK);
    steps = counter.FileSystemSteps();
  }
  ASSERT_GT(steps, 0);
  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE("crash after step " + std::to_string(k));
    WriteFileOrDie(StatePath(), promoted_state);
    WriteFileOrDie(BackupPath(), promoted_backup);
    {
      FaultInjector faults;
      faults.CrashAfterFileSystemSteps(k);
      vornix_state_confirm(root().c_str(), kLockMs, 3, nullptr);
    }
    StateRecord state;
    ASSERT_TRUE(LoadState(root(), state) || ReadStateFile(BackupPath(), state));
    EXPECT_TRUE(state == kPromoted3 || state == kConfirmed3);
    ASSERT_EQ(vornix_state_confirm(root().c_str(), kLockMs, 3, nullptr), VORNIX_OK);
    EXPECT_EQ(ReadState(BackupPath()), kConfirmed3);
  }
  DamageStateFile();
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(ReadState(StatePath()), kConfirmed3);
}

// Promoting over a version that was never confirmed keeps the last confirmed one to roll back to.
TEST_F(UpdateProtocolTest, APromoteOverAnUnconfirmedVersionKeepsTheConfirmedOneAsPrevious) {
  StageAndPromote(3, "signal");
  AddVersion(4, "exit 1");
  vornix_state saved{};
  ASSERT_EQ(vornix_state_promote(root().c_str(), kLockMs, 4, &saved), VORNIX_OK);
  EXPECT_EQ(FromC(saved), (StateRecord{4, 2, 4, 0, 4, 0}));
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_TRUE(Launches(3).empty());
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 0, 0, 4, 4, 0}));
}

}  // namespace
}  // namespace vornix::testing
