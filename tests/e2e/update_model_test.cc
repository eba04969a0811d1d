// The update protocol against a model of what docs/sdk.md and docs/contracts.md promise: seeded
// random sequences of promotes (plain, compare-and-set, downgrade by name), confirms, sets, trust
// statement installs and real starts of the bootstrap, with launchers that signal, fail or crash,
// and with state.txt, the statement and version files damaged between the steps. After every step
// the status, the exit code, the launchers started and both state files must be what the model
// says. A failure names the seed and the steps so far, so that it can be run again alone
// (VORNIX_MODEL_SEED=<seed>).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fs/path.h"
#include "manifest/trust_statement.h"
#include "manifest/version_check.h"
#include "platform/path_text.h"
#include "state/state_promotion.h"
#include "state/state_record.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/trust_statement.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

// Versions 2 to 4 are signed with key A (the signing key built in), 5 to 7 with key B, which only
// a statement makes count.
constexpr uint64_t kHighestVersion = 7;
std::string KeyOf(uint64_t version) { return version <= 4 ? "test" : "test_second"; }

const char* const kBehaviours[] = {"signal", "signal", "signal-exit 4", "exit 3", "kill-self"};
bool Ready(const std::string& behaviour) { return behaviour.rfind("signal", 0) == 0; }

enum class Trust { kNone, kStatement, kBroken };

// What the install holds, as the documents say each call and each start leaves it.
struct Model {
  std::optional<StateRecord> txt;  // state.txt when it reads back
  bool txt_present = false;        // something is at state.txt, a damaged file too
  std::optional<StateRecord> bak;
  std::set<uint64_t> rolled_back;  // the versions the library has seen marked bad
  Trust trust = Trust::kNone;
  uint64_t serial = 0;      // of the statement in force
  uint64_t cap_a = kNoCap;  // A's cap in it; B is never capped
  std::map<uint64_t, bool> damaged;
  std::map<uint64_t, std::string> behaviour;

  bool Trusted(uint64_t version) const {
    switch (trust) {
      case Trust::kNone:
        return KeyOf(version) == "test";
      case Trust::kStatement:
        return KeyOf(version) == "test_second" || version <= cap_a;
      case Trust::kBroken:
        return false;
    }
    return false;
  }
  // The bootstrap's check (and vornix_verify_version's).
  bool Passes(uint64_t version) const {
    if (version == kBaselineSequence) return true;
    return version >= 2 && version <= kHighestVersion && !damaged.at(version) && Trusted(version);
  }
  uint64_t ScanHighest() const {
    uint64_t best = kBaselineSequence;
    for (uint64_t v = 2; v <= kHighestVersion; ++v) {
      if (Trusted(v)) best = v;
    }
    return best;
  }

  // The save with the rotation: a good state.txt is copied to state.bak first; a missing state.bak
  // is made from the new state.txt.
  void Save(const StateRecord& record) {
    if (txt) bak = txt;
    SaveKeeping(record);
  }
  void SaveKeeping(const StateRecord& record) {
    txt = record;
    txt_present = true;
    if (!bak) bak = record;
  }
  static void RollBack(StateRecord& record) {
    record.bad = record.current;
    record.current = record.previous;
    record.previous = 0;
    record.pending = 0;
    record.attempts = 0;
  }

  // The locked read of every call that writes: a fresh install (no state.txt, no state.bak)
  // starts from the defaults; a damaged or missing state.txt beside a backup is refused.
  bool ReadForChange(StateRecord& record) const {
    if (txt) {
      record = *txt;
      return true;
    }
    if (txt_present || bak) return false;
    record = StateRecord{};
    return true;
  }
  // rolled-back.txt: each save of the library adds the bad version of the record it replaces
  // (but the one it confirms).
  void RememberBad(uint64_t bad, uint64_t keep = 0) {
    if (bad != 0 && bad != keep) rolled_back.insert(bad);
  }

  vornix_status Promote(uint64_t n, uint64_t expected, bool downgrade) {
    if (!Passes(n)) return VORNIX_ERROR_VERSION_REFUSED;
    StateRecord record;
    if (!ReadForChange(record)) return VORNIX_ERROR_STATE_UNREADABLE;
    const bool txt_good = txt.has_value();
    if (n == record.bad || rolled_back.count(n) != 0) return VORNIX_ERROR_VERSION_BAD;
    if (expected != 0 && expected != record.current) return VORNIX_ERROR_CURRENT_CHANGED;
    if (n == record.current) {
      // Saved again without the rotation; state.bak must not hold it pending.
      RememberBad(record.bad);
      SaveKeeping(record);
      if (bak->pending == record.current) {
        StateRecord mended = record;
        if (record.pending == record.current) {
          mended.current = record.previous != 0 ? record.previous : kBaselineSequence;
          mended.previous = 0;
          mended.pending = 0;
          mended.attempts = 0;
        }
        SaveKeeping(mended);
        Save(record);
      }
      return VORNIX_OK;
    }
    if (!downgrade && n < record.highest) return VORNIX_ERROR_NOT_NEWER;
    const StateRecord before = record;
    RememberBad(record.bad);
    if (record.pending != record.current && record.bad != record.current) {
      record.previous = record.current;
    } else if (record.previous == record.bad || record.previous == n) {
      // A rollback target is another version than the one promoted.
      record.previous = 0;
    }
    record.current = n;
    record.pending = n;
    record.attempts = 0;
    if (record.highest < n) record.highest = n;
    if (!txt_good) SaveKeeping(before);
    Save(record);
    return VORNIX_OK;
  }

  vornix_status Confirm(uint64_t n) {
    StateRecord record;
    if (!ReadForChange(record)) return VORNIX_ERROR_STATE_UNREADABLE;
    if (record.current != n || (record.pending != 0 && record.pending != n)) {
      return VORNIX_ERROR_NOT_CURRENT;
    }
    RememberBad(record.bad, n);
    record.pending = 0;
    record.attempts = 0;
    if (record.bad == n) record.bad = 0;
    rolled_back.erase(n);
    Save(record);
    Save(record);
    return VORNIX_OK;
  }

  vornix_status CountAttempt() {
    StateRecord record;
    if (!ReadForChange(record)) return VORNIX_ERROR_STATE_UNREADABLE;
    RememberBad(record.bad);
    record.attempts = (record.attempts + 1) % 3;
    Save(record);
    return VORNIX_OK;
  }

  vornix_status InstallStatement(uint64_t new_serial, uint64_t new_cap_a, bool forged) {
    if (forged) return VORNIX_ERROR_TRUST_REFUSED;
    if (trust == Trust::kStatement && new_serial <= serial) return VORNIX_ERROR_TRUST_NOT_NEWER;
    trust = Trust::kStatement;
    serial = new_serial;
    cap_a = new_cap_a;
    return VORNIX_OK;
  }

  // A start of the bootstrap: its exit code and the versions whose launchers it started.
  int Start(std::vector<uint64_t>& launched) {
    StateRecord record;
    if (txt) {
      record = *txt;
    } else {
      record = bak ? *bak : StateRecord{};
      if (record.pending != 0) {
        record.bad = record.pending;
        record.pending = 0;
        record.attempts = 0;
      }
      record.highest = std::max(record.highest, ScanHighest());
      Save(record);
    }
    bool baseline_for_trust = false;
    uint64_t launch = record.current;
    if (!Passes(record.current)) {
      if (record.current != kBaselineSequence && trust == Trust::kBroken) {
        // The baseline, and nothing saved that would outlive the statement's repair.
        baseline_for_trust = true;
        launch = kBaselineSequence;
      } else if (record.previous != 0 && Passes(record.previous)) {
        RollBack(record);
        Save(record);
        launch = record.current;
      } else {
        return 1;
      }
    }
    launched.push_back(launch);
    if (Ready(behaviour.at(launch))) return 0;
    if (baseline_for_trust) return 1;
    record = *txt;
    if (record.previous == 0 || !Passes(record.previous)) return 1;
    RollBack(record);
    Save(record);
    launched.push_back(record.current);
    return Ready(behaviour.at(record.current)) ? 0 : 1;
  }
};

std::string RecordText(const std::optional<StateRecord>& record) {
  if (!record) return "(none)";
  std::ostringstream out;
  out << record->current << " " << record->previous << " " << record->pending << " " << record->bad
      << " " << record->highest << " " << record->attempts;
  return out.str();
}

int CountOne(vornix_state* state, void*) {
  state->attempts = (state->attempts + 1) % 3;
  return 0;
}

class UpdateModelTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    if (HasFatalFailure()) return;
    // The bootstrap with the tests' root key, as the library of this test binary has it.
    WriteFileOrDie(BootstrapPath(), ReadFileOrDie(JoinPath(
                                        BinDir(), "vornix-bootstrap-trust-test" +
                                                      std::string(platform::ExecutableSuffix()))));
    for (uint64_t v = 2; v <= kHighestVersion; ++v) {
      AddVersion(v, "signal", TestKeyPrivatePath(KeyOf(v)));
      const std::string asar = JoinPath(VersionDir(v), "resources/app.asar");
      originals_[v] = ReadFileOrDie(asar);
    }
  }

  std::optional<StateRecord> ReadIfGood(const std::string& path) {
    StateRecord record;
    if (!ReadStateFile(path, record)) return std::nullopt;
    return record;
  }

  // Runs one sequence; false (with test failures naming the seed and the steps) at the first
  // step where the install and the model part.
  bool RunSequence(uint32_t seed, int steps);

  std::map<uint64_t, std::string> originals_;
};

bool UpdateModelTest::RunSequence(uint32_t seed, int steps) {
  // A fresh install: no state files, no statement, every version whole, every launcher signalling.
  for (const char* name : {"state.txt", "state.bak", "trust.txt", "trust.sig", "rolled-back.txt"}) {
    std::filesystem::remove(JoinPath(root(), name));
  }
  Model model;
  model.behaviour[kBaselineSequence] = "signal";
  SetBehaviour(kBaselineSequence, "signal");
  for (uint64_t v = 2; v <= kHighestVersion; ++v) {
    model.damaged[v] = false;
    model.behaviour[v] = "signal";
    SetBehaviour(v, "signal");
    WriteFileOrDie(JoinPath(VersionDir(v), "resources/app.asar"), originals_[v]);
  }
  uint64_t serials = 0;  // the highest serial signed so far

  std::mt19937 random(seed);
  auto pick = [&](uint64_t low, uint64_t high) {
    return std::uniform_int_distribution<uint64_t>(low, high)(random);
  };
  std::string log;
  for (int step = 0; step < steps; ++step) {
    const uint64_t roll = pick(0, 99);
    std::string what;
    std::optional<vornix_status> expected_status;
    vornix_status status = VORNIX_OK;
    std::optional<int> expected_exit;
    int exit_code = 0;
    std::map<uint64_t, size_t> launches_before;
    std::map<uint64_t, size_t> expected_launches;
    if (roll < 25) {
      what = "start";
      for (uint64_t v = 1; v <= kHighestVersion; ++v) launches_before[v] = Launches(v).size();
      std::vector<uint64_t> launched;
      expected_exit = model.Start(launched);
      for (uint64_t v : launched) ++expected_launches[v];
      exit_code = RunBootstrap();
    } else if (roll < 45) {
      const uint64_t n = pick(2, kHighestVersion);
      const uint64_t form = pick(0, 3);
      // Half the promotes race another updater: current must still be what was read.
      const uint64_t expected_current = form == 1   ? (model.txt ? model.txt->current : 1)
                                        : form == 2 ? pick(1, kHighestVersion)
                                                    : 0;
      const bool downgrade = form == 3;
      what = "promote " + std::to_string(n) +
             (expected_current != 0 ? " if current " + std::to_string(expected_current) : "") +
             (downgrade ? " downgrade" : "");
      expected_status = model.Promote(n, expected_current, downgrade);
      vornix_state saved;
      status =
          vornix_state_promote_if(root().c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, n, expected_current,
                                  downgrade ? VORNIX_PROMOTE_DOWNGRADE : 0, &saved);
    } else if (roll < 60) {
      // Mostly the version the launcher runs, as a launcher confirms its own.
      const uint64_t n =
          pick(0, 3) != 0 && model.txt ? model.txt->current : pick(1, kHighestVersion);
      what = "confirm " + std::to_string(n);
      expected_status = model.Confirm(n);
      vornix_state saved;
      status = vornix_state_confirm(root().c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, n, &saved);
    } else if (roll < 64) {
      what = "set attempts";
      expected_status = model.CountAttempt();
      vornix_state saved;
      status = vornix_state_update(root().c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, CountOne, nullptr,
                                   &saved);
    } else if (roll < 72) {
      const bool replay = serials > 0 && pick(0, 3) == 0;
      const uint64_t serial = replay ? pick(1, serials) : ++serials;
      const uint64_t cap_choice = pick(0, 2);
      const uint64_t cap_a = cap_choice == 0 ? 3 : cap_choice == 1 ? 4 : kNoCap;
      const bool forged = pick(0, 9) == 0;
      what = "trust install serial " + std::to_string(serial) + " cap A " + CapText(cap_a) +
             (forged ? " signed by A" : "");
      expected_status = model.InstallStatement(serial, cap_a, forged);
      const SignedStatement statement = MakeStatement(
          serial, {{"test", cap_a}, {"test_second", kNoCap}}, forged ? "test" : "test_root");
      status = vornix_trust_install(root().c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS,
                                    statement.text.data(), statement.text.size(),
                                    statement.signature.data(), statement.signature.size());
    } else if (roll < 77) {
      const uint64_t how = pick(0, 2);
      const std::string text = JoinPath(root(), "trust.txt");
      const std::string signature = JoinPath(root(), "trust.sig");
      if (how == 0 && std::filesystem::exists(text)) {
        what = "damage trust.txt";
        WriteFileOrDie(text, ReadFileOrDie(text) + "\n");
        model.trust = Trust::kBroken;
      } else if (how == 1 && std::filesystem::exists(signature)) {
        what = "delete trust.sig";
        std::filesystem::remove(signature);
        model.trust = std::filesystem::exists(text) ? Trust::kBroken : Trust::kNone;
      } else {
        what = "delete the statement";
        std::filesystem::remove(text);
        std::filesystem::remove(signature);
        model.trust = Trust::kNone;
      }
    } else if (roll < 84) {
      if (pick(0, 3) == 0) {
        what = "delete state.txt";
        std::filesystem::remove(StatePath());
        model.txt_present = false;
      } else {
        what = "damage state.txt";
        WriteFileOrDie(StatePath(), "VORNIX-STATE-1\ncurrent=x\n");
        model.txt_present = true;
      }
      model.txt.reset();
    } else if (roll < 91) {
      const uint64_t v = pick(2, kHighestVersion);
      const bool damage = !model.damaged[v];
      what = (damage ? "damage version " : "repair version ") + std::to_string(v);
      WriteFileOrDie(JoinPath(VersionDir(v), "resources/app.asar"),
                     originals_[v] + (damage ? "x" : ""));
      model.damaged[v] = damage;
    } else {
      const uint64_t v = pick(1, kHighestVersion);
      const std::string behaviour = kBehaviours[pick(0, std::size(kBehaviours) - 1)];
      what = "launcher of " + std::to_string(v) + ": " + behaviour;
      SetBehaviour(v, behaviour);
      model.behaviour[v] = behaviour;
    }
    log += "  " + std::to_string(step) + ": " + what + "\n";

    std::ostringstream differences;
    if (expected_status && status != *expected_status) {
      differences << "status " << status << " (" << vornix_status_text(status) << "), the model "
                  << *expected_status << " (" << vornix_status_text(*expected_status) << ")\n";
    }
    if (expected_exit) {
      if (exit_code != *expected_exit) {
        differences << "exit code " << exit_code << ", the model " << *expected_exit << "\n";
      }
      for (uint64_t v = 1; v <= kHighestVersion; ++v) {
        const size_t started = Launches(v).size() - launches_before[v];
        if (started != expected_launches[v]) {
          differences << "version " << v << " started " << started << " times, the model "
                      << expected_launches[v] << "\n";
        }
      }
    }
    const std::optional<StateRecord> txt = ReadIfGood(StatePath());
    const std::optional<StateRecord> bak = ReadIfGood(BackupPath());
    if (txt != model.txt) {
      differences << "state.txt " << RecordText(txt) << ", the model " << RecordText(model.txt)
                  << "\n";
    }
    if (bak != model.bak) {
      differences << "state.bak " << RecordText(bak) << ", the model " << RecordText(model.bak)
                  << "\n";
    }
    // What docs/sdk.md promises of every record, whoever wrote it: previous is a version that
    // ran well, never the one marked bad nor a pending one.
    if (txt && txt->previous != 0 && (txt->previous == txt->bad || txt->previous == txt->pending)) {
      differences << "state.txt names previous " << txt->previous << ", which is bad or pending\n";
    }
    if (!differences.str().empty()) {
      ADD_FAILURE() << "seed " << seed << ", after step " << step << " (" << what << "):\n"
                    << differences.str() << "steps:\n"
                    << log;
      return false;
    }
  }
  return true;
}

uint32_t FromEnvironment(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0'
             ? fallback
             : static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

// Found by the sequence of seed 2519: 7 confirmed, 5 promoted over it by name (previous 7), then
// 7 promoted again while 5 was unconfirmed kept previous 7, so that a failing 7 would have been
// "rolled back" to itself and marked bad.
TEST(PromoteRuleTest, ThePromotedVersionIsNeverItsOwnRollbackTarget) {
  StateRecord record{5, 7, 5, 0, 7, 0};
  ASSERT_EQ(PromoteVersion(record, 7, PromoteRequest{}, {}), PromoteChange::kPromoted);
  EXPECT_EQ(record, (StateRecord{7, 0, 7, 0, 7, 0}));
}

TEST_F(UpdateModelTest, RandomSequencesAgreeWithTheModel) {
  // Lean for CI: a start under Wine takes about as long as a dozen on Linux.
  const bool wine = platform::PathSeparator() != '/';
  const uint32_t sequences = FromEnvironment("VORNIX_MODEL_SEQUENCES", wine ? 2 : 15);
  const int steps = static_cast<int>(FromEnvironment("VORNIX_MODEL_STEPS", wine ? 25 : 40));
  const uint32_t first_seed = FromEnvironment("VORNIX_MODEL_SEED", 2501);
  for (uint32_t seed = first_seed; seed < first_seed + sequences; ++seed) {
    if (!RunSequence(seed, steps)) break;
  }
}

}  // namespace
}  // namespace vornix::testing
