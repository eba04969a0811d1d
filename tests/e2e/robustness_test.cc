// Many bootstraps and an updater on one install at once, and bootstraps killed in the middle of
// their saves: the state must always read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/path.h"
#include "state/state_save.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "sync/state_lock.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

// An updater's loop: under the state lock, read state.txt (it must always be whole) and save a
// changed record. Exits 0 after `rounds` rounds, 1 at the first state that did not read back.
VORNIX_CHILD_MODE(rewrite_state) {
  const std::string root = args.at(0);
  const int rounds = std::stoi(args.at(1));
  for (int i = 0; i < rounds; ++i) {
    StateLock lock("state", root, kStateLockTimeoutMs);
    if (!lock.IsHeld()) return 2;
    StateRecord record;
    if (!LoadState(root, record)) return 1;
    record.attempts = static_cast<uint32_t>(i % 3);
    if (!SaveState(root, record)) return 3;
  }
  return 0;
}

// An updater on the client library: each round raises its own field (bad or pending) by one
// under the locked update. The field must hold what this updater saved last, or an update was
// lost; each saved record must read back from state.txt.
struct CountingUpdate {
  bool use_bad;
  uint64_t expected;
  bool lost = false;
};

int CountOne(vornix_state* state, void* user) {
  auto* update = static_cast<CountingUpdate*>(user);
  uint64_t& field = update->use_bad ? state->bad : state->pending;
  if (field != update->expected) update->lost = true;
  field = ++update->expected;
  return 0;
}

VORNIX_CHILD_MODE(client_updater) {
  const std::string root = args.at(0);
  CountingUpdate update{args.at(1) == "bad", 0};
  const int rounds = std::stoi(args.at(2));
  for (int i = 0; i < rounds; ++i) {
    vornix_state saved;
    const vornix_status status =
        vornix_state_update(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, CountOne, &update, &saved);
    if (status != VORNIX_OK) return 10 + status;
    if (update.lost) return 4;
    // Read back under the lock, as every reader must: on Windows an unlocked reader's open file
    // makes the other updater's move over state.txt fail with a sharing violation.
    vornix_state read_back;
    if (vornix_state_read(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, &read_back) != VORNIX_OK)
      return 5;
  }
  return 0;
}

bool EitherStateFileReadsBack(const std::string& root) {
  StateRecord record;
  return ReadStateFile(JoinPath(root, "state.txt"), record) ||
         ReadStateFile(JoinPath(root, "state.bak"), record);
}

class RobustnessTest : public InstallFixture {};

TEST_F(RobustnessTest, EightBootstrapsAndAnUpdaterAtOnce) {
  AddVersion(2, "signal-after-ms 200");
  WriteState(StateRecord{2, 1, 0, 0, 2, 0});

  const int updater = StartProgram(ChildArgv("rewrite_state", {root(), "300"}));
  std::vector<int> bootstraps;
  for (int i = 0; i < 8; ++i)
    bootstraps.push_back(StartBootstrap(i % 2 == 0 ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"--resume"}));
  for (int pid : bootstraps) EXPECT_EQ(WaitBootstrap(pid), 0);
  ProgramResult result = WaitProgram(updater, kRunTimeoutMs);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0) << "the updater saw a state that did not read back";

  EXPECT_EQ(Launches(2).size(), 8u);
  EXPECT_TRUE(Launches(1).empty());
  // The bootstraps wrote nothing on this path; the last save was the updater's.
  StateRecord last = ReadState(StatePath());
  EXPECT_EQ(last, (StateRecord{2, 1, 0, 0, 2, 299 % 3}));
  ReadState(BackupPath());
}

TEST_F(RobustnessTest, TwoClientUpdatersAndEightBootstrapsLoseNoUpdate) {
  AddVersion(2, "signal-after-ms 200");
  // highest is far above what the counters reach, so every counted record is valid.
  WriteState(StateRecord{2, 1, 0, 0, 1000, 0});
  constexpr int kRounds = 150;

  const int first =
      StartProgram(ChildArgv("client_updater", {root(), "bad", std::to_string(kRounds)}));
  const int second =
      StartProgram(ChildArgv("client_updater", {root(), "pending", std::to_string(kRounds)}));
  std::vector<int> bootstraps;
  for (int i = 0; i < 8; ++i) bootstraps.push_back(StartBootstrap());
  for (int pid : bootstraps) EXPECT_EQ(WaitBootstrap(pid), 0);
  for (int pid : {first, second}) {
    ProgramResult result = WaitProgram(pid, kRunTimeoutMs);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << "4: an update was lost, 5: a saved state did not read "
                                      "back, 10 and up: a failed update (10 + status)";
  }
  EXPECT_EQ(Launches(2).size(), 8u);
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 1, kRounds, kRounds, 1000, 0}));
  ReadState(BackupPath());
}

TEST_F(RobustnessTest, BootstrapKilledDuringItsSavesLeavesAReadableState) {
  AddVersion(2, "signal");
  // The damaged file alone is put back: a launcher that signalled may still be ending, and on
  // Windows the file of a running program cannot be replaced.
  const std::string asar = JoinPath(VersionDir(2), "resources/app.asar");
  const std::string intact = ReadFileOrDie(asar);
  auto repair = [&] { WriteFileOrDie(asar, intact); };
  struct Setup {
    const char* name;
    bool damage_state;  // recovery from state.bak, else a rollback from a damaged version 2
  };
  std::mt19937 random(20261220);
  int runs = 0;
  for (const Setup& setup : {Setup{"recovery", true}, Setup{"rollback", false}}) {
    SCOPED_TRACE(setup.name);
    // How long a whole run takes, to spread the kills over it.
    auto prepare = [&] {
      std::filesystem::remove(BackupPath());
      std::filesystem::remove(JoinPath(root(), "state.new"));
      std::filesystem::remove(JoinPath(root(), "state.bak.new"));
      WriteState(StateRecord{2, 1, 0, 0, 2, 0});
      if (setup.damage_state) {
        std::filesystem::rename(StatePath(), BackupPath());
        WriteFileOrDie(StatePath(), "damaged");
      } else {
        Damage(2);
      }
    };
    prepare();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunBootstrap(), 0);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    if (!setup.damage_state) repair();

    // Under an emulator a run takes far longer; the kills stop at the time bound there, which
    // keeps both setups and the ending of the last launchers well inside the test's time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 150 && std::chrono::steady_clock::now() < deadline; ++i, ++runs) {
      prepare();
      int pid = StartBootstrap();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (full + 1)));
      KillProgram(pid);
      WaitBootstrap(pid);
      ASSERT_TRUE(EitherStateFileReadsBack(root())) << "run " << i;
      // The next start always finds a state it can use.
      ASSERT_EQ(RunBootstrap(), 0) << "run " << i;
      if (!setup.damage_state) repair();
    }
  }
  std::printf("killed bootstraps: %d runs\n", runs);
  RecordProperty("killed_runs", runs);
}

}  // namespace
}  // namespace vornix::testing
