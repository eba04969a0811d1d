// The whole leak of a signing key, on real processes: versions 2 and 3 signed with key A, the
// attacker's version 4 signed with A after it leaked, the publisher's statement that caps A at 3
// and adds key B, and version 5 signed with B. The updater installs the statement through the
// client library; then the bootstrap built with the root key starts 2, 3 and 5 and rolls back
// from 4, the doctor says why naming the key and the cap, and a bootstrap built without a root
// key goes on as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "fs/path.h"
#include "manifest/trust_statement.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/trust_statement.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

using nlohmann::json;

class TrustLeakTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    if (HasFatalFailure()) return;
    // The tests' keys throughout, also where the environment names a release image for the
    // other end-to-end tests: this image and its root key are the tests' own.
    UseBootstrap("vornix-bootstrap-trust-test");
    AddVersion(2, "signal", TestKeyPrivatePath("test"));
    AddVersion(3, "signal", TestKeyPrivatePath("test"));
    AddVersion(4, "signal", TestKeyPrivatePath("test"));  // the attacker's, with the leaked A
    AddVersion(5, "signal", TestKeyPrivatePath("test_second"));
  }

  void UseBootstrap(const std::string& image) {
    WriteFileOrDie(BootstrapPath(),
                   ReadFileOrDie(JoinPath(BinDir(), image + platform::ExecutableSuffix())));
  }

  vornix_status Install(const SignedStatement& statement) {
    return vornix_trust_install(root().c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, statement.text.data(),
                                statement.text.size(), statement.signature.data(),
                                statement.signature.size());
  }

  void Start(uint64_t current, uint64_t previous) {
    WriteState(StateRecord{current, previous, 0, 0, 5, 0});
  }

  uint64_t serial_ = 3;

  CapturedResult Doctor(bool as_json) {
    std::vector<std::string> argv = {
        JoinPath(BinDir(), std::string("vornix-doctor") + platform::ExecutableSuffix()),
        "--public-key",
        TestKeyBlobPath("test"),
        "--root-key",
        TestKeyBlobPath("test_root"),
        root()};
    if (as_json) argv.insert(argv.begin() + 1, "--json");
    return RunCapturingOutput(argv);
  }
};

TEST_F(TrustLeakTest, TheCappedKeyKeepsItsVersionsAndTheAttackersVersionIsRolledBackFrom) {
  const std::string key_a = TestKeyFingerprint("test");
  const std::string key_b = TestKeyFingerprint("test_second");

  // Before the statement, A decides alone: the attacker's version passes and B's does not.
  EXPECT_EQ(vornix_verify_version(root().c_str(), 4), VORNIX_OK);
  EXPECT_EQ(vornix_verify_version(root().c_str(), 5), VORNIX_ERROR_VERSION_REFUSED);

  ASSERT_EQ(Install(MakeStatement(2, {{"test", 3}, {"test_second", kNoCap}})), VORNIX_OK);
  // Replays and statements from anyone but the root are refused, and change nothing.
  EXPECT_EQ(Install(MakeStatement(1, {{"test", kNoCap}})), VORNIX_ERROR_TRUST_NOT_NEWER);
  EXPECT_EQ(Install(MakeStatement(3, {{"test", kNoCap}}, "test")), VORNIX_ERROR_TRUST_REFUSED);
  EXPECT_EQ(Install(MakeStatement(3, {{"test", kNoCap}}, "test_second")),
            VORNIX_ERROR_TRUST_REFUSED);
  EXPECT_EQ(vornix_verify_version(root().c_str(), 4), VORNIX_ERROR_VERSION_REFUSED);
  EXPECT_EQ(vornix_verify_version(root().c_str(), 5), VORNIX_OK);

  // An updater staging a version in the install root, or in its staging place, judges it as the
  // bootstrap will.
  for (const char* place : {"", "staging"}) {
    for (uint64_t sequence : {4, 5}) {
      const std::string parent = place[0] == '\0' ? root() : JoinPath(root(), place);
      const std::string staged = JoinPath(parent, "staged-" + std::to_string(sequence));
      std::filesystem::create_directories(parent);
      std::filesystem::copy(VersionDir(sequence), staged, std::filesystem::copy_options::recursive);
      EXPECT_EQ(vornix_verify_staged_version(staged.c_str(), sequence),
                sequence == 5 ? VORNIX_OK : VORNIX_ERROR_VERSION_REFUSED)
          << "staged version " << sequence << " in " << parent;
      std::filesystem::remove_all(staged);
    }
  }

  for (uint64_t sequence : {2, 3, 5}) {
    SCOPED_TRACE("version " + std::to_string(sequence));
    Start(sequence, 0);
    EXPECT_EQ(RunBootstrap(), 0);
    EXPECT_TRUE(WaitForLaunches(sequence, 1));
  }

  // The doctor foresees the rollback from 4 and names the key and its cap, in JSON and in words.
  Start(4, 3);
  const CapturedResult doctor_json = Doctor(true);
  EXPECT_EQ(doctor_json.exit_code, 0) << doctor_json.output;
  const json report = json::parse(doctor_json.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << doctor_json.output;
  EXPECT_EQ(report["decision"]["plan"], "roll_back");
  EXPECT_EQ(report["trust"]["source"], "statement");
  EXPECT_EQ(report["trust"]["statement"]["serial"], 2);
  EXPECT_EQ(report["trust"]["root_key"], TestKeyFingerprint("test_root"));
  ASSERT_EQ(report["versions"].size(), 2u);
  EXPECT_EQ(report["versions"][0]["verified"], false);
  EXPECT_NE(
      report["versions"][0]["reasons"][0].get<std::string>().find(
          "signed by key " + key_a + ", which the trust statement of serial 2 caps at sequence 3"),
      std::string::npos)
      << report["versions"][0]["reasons"];
  EXPECT_EQ(report["versions"][1]["signed_by"]["fingerprint"], key_a);
  EXPECT_EQ(report["versions"][1]["signed_by"]["cap"], 3);
  const CapturedResult doctor_text = Doctor(false);
  EXPECT_NE(doctor_text.output.find("Version 3 is signed by key " + key_a +
                                    ", which the trust statement of serial 2 lets count up to "
                                    "sequence 3."),
            std::string::npos)
      << doctor_text.output;
  EXPECT_NE(doctor_text.output.find("caps at sequence 3"), std::string::npos) << doctor_text.output;

  EXPECT_EQ(RunBootstrap(), 0);
  EXPECT_TRUE(WaitForLaunches(3, 2));
  EXPECT_TRUE(Launches(4).empty()) << "the attacker's version was started";
  const StateRecord after = ReadState(StatePath());
  EXPECT_EQ(after.current, 3u);
  EXPECT_EQ(after.bad, 4u);

  Start(5, 0);
  const json on_five = json::parse(Doctor(true).output, nullptr, false);
  ASSERT_FALSE(on_five.is_discarded());
  EXPECT_EQ(on_five["versions"][0]["signed_by"]["fingerprint"], key_b);
  EXPECT_TRUE(on_five["versions"][0]["signed_by"]["cap"].is_null());

  // A bootstrap built without a root key ignores the statement: A alone decides, as before.
  UseBootstrap("vornix-bootstrap-test");
  Start(4, 3);
  EXPECT_EQ(RunBootstrap(), 0);
  EXPECT_TRUE(WaitForLaunches(4, 1));
  Start(5, 0);
  EXPECT_EQ(RunBootstrap(), 1);
}

// A statement that breaks on disk closes trust rather than bring the capped key back: the
// bootstrap starts the baseline without saving anything (no rollback marks a version bad for the
// statement's sake), the doctor and vornix-trust say so, and once the updater repairs it with any
// statement the root key signed, the recorded versions run again.
TEST_F(TrustLeakTest, ABrokenStatementStartsTheBaselineAndLeavesTheStateForTheRepair) {
  ASSERT_EQ(Install(MakeStatement(2, {{"test", 3}, {"test_second", kNoCap}})), VORNIX_OK);
  const std::string statement = JoinPath(root(), "trust.txt");
  const std::string good_text = ReadFileOrDie(statement);
  struct Damage {
    const char* name;
    std::function<void()> apply;
    const char* said;  // what the doctor and vornix-trust show say of the files
  };
  const Damage damages[] = {
      {"trust.txt changed", [&] { WriteFileOrDie(statement, good_text + "\n"); },
       "trust.txt and trust.sig are present but do not make a statement"},
      {"trust.sig deleted", [&] { std::filesystem::remove(JoinPath(root(), "trust.sig")); },
       "trust.txt is present but trust.sig is missing"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    ASSERT_EQ(Install(MakeStatement(serial_++, {{"test", 3}, {"test_second", kNoCap}})), VORNIX_OK);
    damage.apply();
    // Current 5 (signed with B), previous 3 (A, within its cap), previous 1 (the baseline), and
    // no previous at all: each starts the baseline, and the record stays byte for byte.
    for (const StateRecord& record : {StateRecord{5, 3, 5, 0, 5, 0}, StateRecord{4, 1, 0, 0, 5, 0},
                                      StateRecord{3, 0, 0, 0, 5, 0}}) {
      SCOPED_TRACE("current " + std::to_string(record.current));
      WriteState(record);
      const std::string before = ReadFileOrDie(StatePath());
      const json report = json::parse(Doctor(true).output, nullptr, false);
      ASSERT_FALSE(report.is_discarded());
      EXPECT_EQ(report["decision"]["plan"], "launch_baseline");
      EXPECT_EQ(report["decision"]["exit_code"], 0);
      const size_t launches = Launches(1).size();
      EXPECT_EQ(RunBootstrap(), 0);
      EXPECT_TRUE(WaitForLaunches(1, launches + 1));
      EXPECT_EQ(ReadFileOrDie(StatePath()), before) << "the start saved a state";
    }
    const CapturedResult doctor = Doctor(false);
    EXPECT_NE(doctor.output.find(damage.said), std::string::npos) << doctor.output;
    EXPECT_NE(doctor.output.find("no signed version counts until a valid statement is installed"),
              std::string::npos)
        << doctor.output;
    EXPECT_NE(doctor.output.find("so the bootstrap would start the baseline version 1 instead"),
              std::string::npos)
        << doctor.output;
    const CapturedResult shown = RunCapturingOutput(
        {JoinPath(BinDir(), std::string("vornix-trust-test") + platform::ExecutableSuffix()),
         "show", root()});
    EXPECT_NE(shown.output.find(damage.said), std::string::npos) << shown.output;
    if (std::string(damage.name) != "trust.txt changed") {
      EXPECT_EQ(shown.output.find("are present but"), std::string::npos) << shown.output;
    }

    // A baseline whose launcher fails ends the start with exit code 1: the second attempt would
    // roll back from a version that only the statement kept from running.
    WriteState(StateRecord{4, 1, 0, 0, 5, 0});
    const std::string before = ReadFileOrDie(StatePath());
    SetBehaviour(1, "exit 3");
    EXPECT_EQ(RunBootstrap(), 1);
    EXPECT_EQ(ReadFileOrDie(StatePath()), before);
    SetBehaviour(1, "signal");

    // A baseline whose launcher cannot be started, or whose game client is missing, leaves
    // nothing to start: the doctor foresees both, and the start saves nothing.
    const std::string launcher = JoinPath(VersionDir(1), "launcher.exe");
    const std::string client = JoinPath(VersionDir(1), "vornix.tarnwick.exe");
    const std::string launcher_bytes = ReadFileOrDie(launcher);
    const std::string client_bytes = ReadFileOrDie(client);
    struct NoBaseline {
      std::function<void()> apply;
      const char* said;
    };
    const NoBaseline no_baselines[] = {
        {[&] { WriteFileOrDie(launcher, "not a program image\r\n"); },
         "The baseline was the last version left to start"},
        {[&] { std::filesystem::remove(client); }, "and the baseline version 1 is missing too"},
    };
    for (const NoBaseline& no_baseline : no_baselines) {
      no_baseline.apply();
      const CapturedResult foreseen = Doctor(false);
      EXPECT_NE(foreseen.output.find(no_baseline.said), std::string::npos) << foreseen.output;
      EXPECT_EQ(foreseen.exit_code, 1) << foreseen.output;
      EXPECT_EQ(RunBootstrap(), 1);
      EXPECT_EQ(ReadFileOrDie(StatePath()), before);
      WriteFileOrDie(launcher, launcher_bytes);
      WriteFileOrDie(client, client_bytes);
    }

    // The repair: any statement the root key signed; then the recorded versions run again.
    ASSERT_EQ(Install(MakeStatement(1, {{"test", 3}, {"test_second", kNoCap}})), VORNIX_OK);
    EXPECT_EQ(RunBootstrap(), 0);
    EXPECT_TRUE(Launches(4).empty()) << "the capped version was started";
    const StateRecord after = ReadState(StatePath());
    EXPECT_EQ(after.current, 1u) << "the capped 4 is rolled back from once the statement is good";
    EXPECT_EQ(after.bad, 4u);
    WriteState(StateRecord{5, 3, 0, 0, 5, 0});
    const size_t launches = Launches(5).size();
    EXPECT_EQ(RunBootstrap(), 0);
    EXPECT_TRUE(WaitForLaunches(5, launches + 1));
    EXPECT_EQ(ReadState(StatePath()).bad, 0u);
  }
}

}  // namespace
}  // namespace vornix::testing
