// The whole leak of a signing key, on real processes: versions 2 and 3 signed with key A, the
// attacker's version 4 signed with A after it leaked, the publisher's statement that caps A at 3
// and adds key B, and version 5 signed with B. The updater installs the statement through the
// client library; then the bootstrap built with the root key starts 2, 3 and 5 and rolls back
// from 4, the doctor says why naming the key and the cap, and a bootstrap built without a root
// key goes on as before.
#include <gtest/gtest.h>

#include <filesystem>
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
// bootstrap runs the baseline only, the doctor says so, and the updater repairs it with any
// statement the root key signed.
TEST_F(TrustLeakTest, ABrokenStatementLeavesOnlyTheBaselineUntilTheUpdaterRepairsIt) {
  ASSERT_EQ(Install(MakeStatement(2, {{"test", 3}, {"test_second", kNoCap}})), VORNIX_OK);
  const std::string statement = JoinPath(root(), "trust.txt");
  WriteFileOrDie(statement, ReadFileOrDie(statement) + "\n");

  Start(4, 1);
  const CapturedResult doctor = Doctor(false);
  EXPECT_NE(doctor.output.find("no signed version counts until a valid statement is installed"),
            std::string::npos)
      << doctor.output;
  EXPECT_EQ(RunBootstrap(), 0);
  EXPECT_TRUE(WaitForLaunches(1, 1));
  Start(3, 0);
  EXPECT_EQ(RunBootstrap(), 1);

  ASSERT_EQ(Install(MakeStatement(1, {{"test", 3}, {"test_second", kNoCap}})), VORNIX_OK);
  EXPECT_EQ(RunBootstrap(), 0);
  EXPECT_TRUE(WaitForLaunches(3, 1));
}

}  // namespace
}  // namespace vornix::testing
