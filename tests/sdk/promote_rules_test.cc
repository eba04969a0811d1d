// The promote's rules against the real bootstrap: what a start may misjudge (a version promoted
// during a failing hand-off, a bad or unconfirmed previous, a version rolled back from, an older
// version), the compare-and-set, the hash made outside the lock, the backup that the promote and
// the confirm rely on under faults and crashes, a fresh install read before its first start, and
// one updater per install.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "state/rolled_back.h"
#include "support/c_state.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "sync/state_lock.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

constexpr uint32_t kLockMs = VORNIX_STATE_LOCK_TIMEOUT_MS;

// Version 2 is installed and confirmed over the baseline.
const StateRecord kConfirmed2 = {2, 1, 0, 0, 2, 0};

class PromoteRulesTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    AddVersion(2, "signal");
    WriteState(kConfirmed2);
    WriteFileOrDie(BackupPath(), StateFileBytes(kConfirmed2));
  }

  vornix_status Promote(uint64_t sequence, uint64_t expected = 0, uint32_t flags = 0,
                        uint32_t timeout_ms = kLockMs) {
    return vornix_state_promote_if(root().c_str(), timeout_ms, sequence, expected, flags, nullptr);
  }

  void DamageStateFile() { WriteFileOrDie(StatePath(), ReadFileOrDie(StatePath()) + "x"); }
};

// Fault A: the current version's launcher fails while an updater promotes another. The start's
// second attempt would move the promoted version into bad without ever starting it and start the
// version that just failed; the promote waits for the hand-off instead, or gives up saying why.
TEST_F(PromoteRulesTest, APromoteWaitsForAStartsHandOff) {
  SetBehaviour(2, "wait-file go\nexit 1");
  AddVersion(5, "signal");
  const int pid = StartBootstrap();
  ASSERT_TRUE(WaitForLaunches(2, 1));
  EXPECT_EQ(Promote(5, 0, 0, 300), VORNIX_ERROR_HANDOFF_RUNNING);
  EXPECT_EQ(ReadState(StatePath()), kConfirmed2);

  // One that may wait longer is made once the start is done.
  std::future<vornix_status> waiting = std::async(std::launch::async, [&] { return Promote(5); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Release(2);
  EXPECT_EQ(WaitBootstrap(pid), 0);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), VORNIX_OK);
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_EQ(Launches(1).size(), 1u);
  EXPECT_TRUE(Launches(5).empty());
  // The start rolled back from 2 to the baseline; 5 was promoted after it, never marked bad.
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{5, 1, 5, 2, 5, 0}));
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(5).size(), 1u);
}

// Fault B: a recovery marks a pending version bad and clears pending; a promote over it must not
// take it for confirmed and keep it to roll back to.
TEST_F(PromoteRulesTest, AVersionARecoveryMarkedBadIsNeverKeptAsPrevious) {
  AddVersion(5, "signal");
  AddVersion(6, "exit 1");
  ASSERT_EQ(Promote(5), VORNIX_OK);
  const auto count_attempt = [](vornix_state* s, void*) {
    s->attempts = 1;
    return 0;
  };
  ASSERT_EQ(vornix_state_update(root().c_str(), kLockMs, count_attempt, nullptr, nullptr),
            VORNIX_OK);
  DamageStateFile();
  ASSERT_EQ(RunBootstrap(), 0);
  // The recovery marks 5 bad, keeps it current and raises highest to 6, which it found.
  ASSERT_EQ(ReadState(StatePath()), (StateRecord{5, 2, 0, 5, 6, 0}));
  vornix_state saved{};
  ASSERT_EQ(vornix_state_promote(root().c_str(), kLockMs, 6, &saved), VORNIX_OK);
  EXPECT_EQ(FromC(saved), (StateRecord{6, 2, 6, 5, 6, 0}));
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(2).size(), 1u);
  EXPECT_EQ(Launches(5).size(), 1u);
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 0, 0, 6, 6, 0}));
}

// Fault C: once another version takes the one bad slot, a version the bootstrap rolled back from
// is still refused, also when a downgrade to it is asked for by name.
TEST_F(PromoteRulesTest, AVersionRolledBackFromIsRefusedAfterAnotherTakesTheBadSlot) {
  AddVersion(3, "exit 1");
  AddVersion(6, "exit 1");
  ASSERT_EQ(Promote(3), VORNIX_OK);
  ASSERT_EQ(RunBootstrap(), 0);
  ASSERT_EQ(ReadState(StatePath()), (StateRecord{2, 0, 0, 3, 3, 0}));
  ASSERT_EQ(Promote(6), VORNIX_OK);
  ASSERT_EQ(RunBootstrap(), 0);
  ASSERT_EQ(ReadState(StatePath()).bad, 6u);
  EXPECT_EQ(Promote(3), VORNIX_ERROR_VERSION_BAD);
  EXPECT_EQ(Promote(3, 0, VORNIX_PROMOTE_DOWNGRADE), VORNIX_ERROR_VERSION_BAD);
  EXPECT_EQ(Promote(6, 0, VORNIX_PROMOTE_DOWNGRADE), VORNIX_ERROR_VERSION_BAD);
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 0, 0, 6, 6, 0}));
  EXPECT_EQ(Launches(3).size(), 1u);
}

// Fault D: an older version does not replace a newer one unless asked for by name, and of two
// updaters racing from the same current version only the first is recorded.
TEST_F(PromoteRulesTest, OlderVersionsNeedADowngradeByNameAndRacingUpdatersCompareAndSet) {
  AddVersion(5, "signal");
  AddVersion(6, "signal");
  ASSERT_EQ(Promote(6, 2), VORNIX_OK);
  EXPECT_EQ(Promote(5, 2), VORNIX_ERROR_CURRENT_CHANGED);
  EXPECT_EQ(Promote(5), VORNIX_ERROR_NOT_NEWER);
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{6, 2, 6, 0, 6, 0}));
  EXPECT_EQ(Promote(6, 6), VORNIX_OK);  // current already: nothing changes
  EXPECT_EQ(Promote(7), VORNIX_ERROR_VERSION_REFUSED);
  EXPECT_EQ(Promote(5, 0, 0x2), VORNIX_ERROR_ARGUMENT);
  vornix_state saved{};
  ASSERT_EQ(vornix_state_confirm(root().c_str(), kLockMs, 6, nullptr), VORNIX_OK);
  ASSERT_EQ(
      vornix_state_promote_if(root().c_str(), kLockMs, 5, 6, VORNIX_PROMOTE_DOWNGRADE, &saved),
      VORNIX_OK);
  EXPECT_EQ(FromC(saved), (StateRecord{5, 6, 5, 0, 6, 0}));
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(Launches(5).size(), 1u);
}

// The whole version is hashed before the lock is taken: while the promote reads the listed files,
// another process can take the state lock at once, so no start waits for the hash.
TEST_F(PromoteRulesTest, ThePromoteHashesOutsideTheStateLock) {
  VersionFiles files = RequiredVersionFiles(5);
  files["launcher.exe"] = ReadFileOrDie(TestLauncherPath());
  files["resources/big.pak"] = std::string(4 << 20, 'b');
  WriteSignedVersion(root(), 5, files);
  SetVerifyWorkerCountForTesting(1);
  struct Reads {
    std::string root;
    std::atomic<int> free{0};
    std::atomic<int> held{0};
  } reads{root()};
  // Asked from another thread: a Windows mutex is the thread's own, which may take it again.
  const auto hook = [](platform::FaultCall call, void* context) {
    auto* counts = static_cast<Reads*>(context);
    if (call != platform::FaultCall::kRead) return false;
    const bool free = std::async(std::launch::async, [&] {
                        return StateLock("state", counts->root, 0).IsHeld();
                      }).get();
    ++(free ? counts->free : counts->held);
    return false;
  };
  platform::SetFaultHook(hook, &reads);
  const vornix_status status = Promote(5);
  platform::SetFaultHook(nullptr, nullptr);
  SetVerifyWorkerCountForTesting(0);
  ASSERT_EQ(status, VORNIX_OK);
  // Under the lock only small files are read: state.txt, the manifest and its signature.
  EXPECT_GT(reads.free.load(), 60) << reads.held.load();
  EXPECT_LT(reads.held.load(), 30) << reads.free.load();
}

// A passing failure of any one open, read or status call during the promote or the confirm never
// leaves a success whose state.bak lacks what a recovery needs: after the promote the record from
// before it, after the confirm the confirmed record. Such a fault skips the save's rotation,
// which the call must notice and make again.
TEST_F(PromoteRulesTest, OneFailedCallNeverLeavesASuccessWithoutTheBackup) {
  AddVersion(5, "signal");
  const StateRecord promoted = {5, 2, 5, 0, 5, 0};
  const StateRecord confirmed = {5, 2, 0, 0, 5, 0};
  for (const platform::FaultCall call :
       {platform::FaultCall::kOpen, platform::FaultCall::kRead, platform::FaultCall::kReadEof,
        platform::FaultCall::kStat}) {
    for (const bool promote : {true, false}) {
      const StateRecord before = promote ? kConfirmed2 : promoted;
      const StateRecord after = promote ? promoted : confirmed;
      const auto call_once = [&] {
        return promote ? vornix_state_promote(root().c_str(), kLockMs, 5, nullptr)
                       : vornix_state_confirm(root().c_str(), kLockMs, 5, nullptr);
      };
      const auto reset = [&] {
        WriteState(before);
        WriteFileOrDie(BackupPath(),
                       StateFileBytes(promote ? StateRecord{1, 0, 0, 0, 1, 0} : kConfirmed2));
      };
      reset();
      int calls = 0;
      {
        FaultInjector counter;
        ASSERT_EQ(call_once(), VORNIX_OK);
        calls = counter.Count(call);
      }
      for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(promote ? "promote" : "confirm") + ": call kind " +
                     std::to_string(static_cast<int>(call)) + " number " + std::to_string(nth));
        reset();
        vornix_status status;
        {
          FaultInjector faults;
          faults.FailNth(call, nth);
          status = call_once();
        }
        if (status != VORNIX_OK) continue;
        EXPECT_EQ(ReadState(StatePath()), after);
        EXPECT_EQ(ReadState(BackupPath()), promote ? before : after);
      }
    }
  }
}

// A promote whose last directory flush fails reports it, and promoting the same version again
// saves and flushes once more, so that the record is known to be durable, with state.bak still
// the record from before the first try. The same after a crash at any step of the promote.
TEST_F(PromoteRulesTest, APromoteAfterAFailedFlushOrACrashMakesTheRecordDurable) {
  AddVersion(5, "signal");
  const StateRecord promoted = {5, 2, 5, 0, 5, 0};
  const std::string old_state = StateFileBytes(kConfirmed2);
  const std::string old_backup = StateFileBytes({1, 0, 0, 0, 1, 0});
  const auto reset = [&] {
    WriteFileOrDie(StatePath(), old_state);
    WriteFileOrDie(BackupPath(), old_backup);
  };
  reset();
  int fsyncs = 0;
  int steps = 0;
  {
    FaultInjector counter;
    ASSERT_EQ(Promote(5), VORNIX_OK);
    fsyncs = counter.Count(platform::FaultCall::kFsync);
    steps = counter.FileSystemSteps();
  }
  ASSERT_GT(fsyncs, 0);
  reset();
  {
    FaultInjector faults;
    faults.FailNth(platform::FaultCall::kFsync, fsyncs);
    EXPECT_EQ(Promote(5), VORNIX_ERROR_SAVE_FAILED);
  }
  {
    FaultInjector counter;
    EXPECT_EQ(Promote(5), VORNIX_OK);
    EXPECT_GT(counter.Count(platform::FaultCall::kFsync), 0);
  }
  EXPECT_EQ(ReadState(StatePath()), promoted);
  EXPECT_EQ(ReadState(BackupPath()), kConfirmed2);

  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE("crash after step " + std::to_string(k));
    reset();
    {
      FaultInjector faults;
      faults.CrashAfterFileSystemSteps(k);
      Promote(5);
    }
    StateRecord left;
    ASSERT_TRUE(LoadState(root(), left) || ReadStateFile(BackupPath(), left));
    ASSERT_EQ(Promote(5), VORNIX_OK);
    EXPECT_EQ(ReadState(StatePath()), promoted);
    // A recovery now forgets the promote rather than marking 5 bad.
    EXPECT_EQ(ReadState(BackupPath()).pending, 0u);
  }
}

// A fresh install (no state.txt, no state.bak) reads as what its first start will save, without
// writing anything; the plain read says that it was never started.
TEST_F(PromoteRulesTest, AFreshInstallReadsAsItsFirstStartWillSave) {
  platform::RemoveFile(StatePath());
  platform::RemoveFile(BackupPath());
  const auto before = DirectoryContents(root());
  vornix_state state{};
  EXPECT_EQ(vornix_state_read(root().c_str(), kLockMs, &state), VORNIX_ERROR_NOT_STARTED);
  vornix_state_origin origin = VORNIX_ORIGIN_STATE_FILE;
  ASSERT_EQ(vornix_state_read_install(root().c_str(), kLockMs, &state, &origin), VORNIX_OK);
  EXPECT_EQ(origin, VORNIX_ORIGIN_FIRST_START);
  EXPECT_EQ(DirectoryContents(root()), before);
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(ReadState(StatePath()), FromC(state));
  EXPECT_EQ(FromC(state), (StateRecord{1, 0, 0, 0, 2, 0}));
  ASSERT_EQ(vornix_state_read_install(root().c_str(), kLockMs, &state, &origin), VORNIX_OK);
  EXPECT_EQ(origin, VORNIX_ORIGIN_STATE_FILE);

  // A damaged state.txt reads as what the next start's recovery saves.
  DamageStateFile();
  ASSERT_EQ(vornix_state_read_install(root().c_str(), kLockMs, &state, &origin), VORNIX_OK);
  EXPECT_EQ(origin, VORNIX_ORIGIN_RECOVERY);
  ASSERT_EQ(RunBootstrap(), 0);
  EXPECT_EQ(ReadState(StatePath()), FromC(state));
}

// Begins an update of the install args[0] without waiting: its status is the exit code.
VORNIX_CHILD_MODE(begin_update) {
  vornix_update* update = nullptr;
  const vornix_status status = vornix_update_begin(args.at(0).c_str(), 0, &update);
  vornix_update_end(update);
  return status;
}

// One updater per install: a second one is told that another update is running, in words and by
// its code, until the first ends; the staging place is the updater's own.
TEST_F(PromoteRulesTest, ASecondUpdaterIsToldAnotherUpdateIsRunning) {
  vornix_update* update = nullptr;
  ASSERT_EQ(vornix_update_begin(root().c_str(), 0, &update), VORNIX_OK);
  std::string staging(4096, '\0');
  const size_t length = vornix_update_staging_path(update, staging.data(), staging.size());
  ASSERT_GT(length, 0u);
  staging.resize(length);
  std::string resolved;
  ASSERT_TRUE(platform::ResolveDirectory(root(), resolved));
  EXPECT_EQ(staging, JoinPath(resolved, "staging"));
  EXPECT_TRUE(platform::PathExists(staging));
  ProgramResult second = RunProgram(ChildArgv("begin_update", {root()}), 30000);
  EXPECT_EQ(second.exit_code, VORNIX_ERROR_UPDATE_RUNNING);
  EXPECT_STREQ(vornix_status_text(VORNIX_ERROR_UPDATE_RUNNING),
               "another update is running on this install");
  vornix_update_end(update);
  second = RunProgram(ChildArgv("begin_update", {root()}), 30000);
  EXPECT_EQ(second.exit_code, VORNIX_OK);
}

}  // namespace
}  // namespace vornix::testing
