// Installing a trust statement: only one the root key signed, only a higher serial, and a crash
// at any step leaves the old statement or the new one in force, never a broken pair.
#include "state/trust_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <vector>

#include <map>
#include <optional>
#include <string>

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/trust.h"
#include "support/fault_injector.h"
#include "support/power_cut.h"
#include "support/temp_dir.h"
#include "support/trust_statement.h"
#include "vornix/client.h"

namespace vornix {
namespace {

using testing::MakeStatement;
using testing::SignedStatement;

class TrustInstallTest : public ::testing::Test {
 protected:
  TrustInstallTest() : runtime_variable_(runtime_.path()) {}

  const std::string& root() const { return dir_.path(); }

  vornix_status Install(const SignedStatement& statement) { return InstallIn(root(), statement); }
  static vornix_status InstallIn(const std::string& root, const SignedStatement& statement) {
    return vornix_trust_install(root.c_str(), 1000, statement.text.data(), statement.text.size(),
                                statement.signature.data(), statement.signature.size());
  }

  uint64_t SerialInForce() { return SerialInForceIn(root()); }
  // The serial in force, 0 for none; a broken statement fails the test.
  static uint64_t SerialInForceIn(const std::string& root) {
    const TrustPolicy policy = LoadTrustPolicy(root);
    // A broken statement would also return 0 and look like none installed, so this expectation
    // tells the two apart. It doesn't stop the test.
    EXPECT_NE(policy.source, TrustSource::kBrokenStatement);
    return policy.source == TrustSource::kStatement ? policy.statement.serial : 0;
  }

  // The variable is built from this directory's path, so the directory must stay declared before
  // it; it is then also destroyed after it.
  testing::ScopedTempDir runtime_;
  testing::ScopedRuntimeDir runtime_variable_;
  testing::ScopedTempDir dir_;
};

const std::vector<std::pair<std::string, uint64_t>> kCapAAddB = {{"test", 3},
                                                                 {"test_second", kNoCap}};

TEST_F(TrustInstallTest, TakesOnlyAHigherSerial) {
  EXPECT_EQ(Install(MakeStatement(2, kCapAAddB)), VORNIX_OK);
  EXPECT_EQ(SerialInForce(), 2u);
  const auto installed = testing::DirectoryContents(root());
  // 1 is lower than the installed serial and 2 is equal to it; both must be refused. The statement
  // differs from the installed one, so a wrongful write would change the contents compared below.
  for (uint64_t serial : {1, 2}) {
    SCOPED_TRACE(serial);
    RefusalListener log;
    EXPECT_EQ(Install(MakeStatement(serial, {{"test", kNoCap}})), VORNIX_ERROR_TRUST_NOT_NEWER);
    EXPECT_NE(log.Joined().find("is not higher than the installed serial 2"), std::string::npos)
        << log.Joined();
    EXPECT_EQ(testing::DirectoryContents(root()), installed) << "a refused install wrote";
  }
  EXPECT_EQ(Install(MakeStatement(3, {{"test_second", kNoCap}})), VORNIX_OK);
  EXPECT_EQ(SerialInForce(), 3u);
  EXPECT_EQ(testing::DirectoryContents(root()).size(), 2u) << "temporary files were left";
}

TEST_F(TrustInstallTest, RefusesWhatTheRootKeyDidNotSign) {
  // Nothing is installed yet, so no refusal here can come from the serial. One statement is signed
  // with another key, one has its text changed after signing, and one has a signature one byte
  // short.
  SignedStatement by_leaked_key = MakeStatement(5, kCapAAddB, "test");
  SignedStatement damaged = MakeStatement(5, kCapAAddB);
  damaged.text += "\n";
  SignedStatement short_signature = MakeStatement(5, kCapAAddB);
  short_signature.signature.pop_back();
  for (const SignedStatement* statement : {&by_leaked_key, &damaged, &short_signature}) {
    EXPECT_EQ(Install(*statement), VORNIX_ERROR_TRUST_REFUSED);
  }
  EXPECT_TRUE(testing::DirectoryContents(root()).empty());

  const SignedStatement good = MakeStatement(5, kCapAAddB);
  // Even a well signed statement is turned down when the root key passed in is null with length 0,
  // and with a result of its own.
  EXPECT_EQ(InstallTrustStatementWithKey(root(), ByteBuffer(good.text.begin(), good.text.end()),
                                         good.signature, 1000, nullptr, 0),
            TrustInstallResult::kNoRootKey);
  EXPECT_EQ(vornix_trust_install(root().c_str(), 1000, nullptr, 0, good.signature.data(),
                                 good.signature.size()),
            VORNIX_ERROR_ARGUMENT);
  EXPECT_TRUE(testing::DirectoryContents(root()).empty());
}

// A statement that no longer verifies has no serial to beat: any good one replaces it.
TEST_F(TrustInstallTest, ReplacesABrokenStatement) {
  SignedStatement broken = MakeStatement(9, kCapAAddB);
  broken.text += "\n";
  // Written straight to disk, since an install would refuse it. If its serial 9 still counted, the
  // install of serial 1 would be turned down as not newer.
  testing::WriteStatementFiles(root(), broken);
  EXPECT_EQ(Install(MakeStatement(1, kCapAAddB)), VORNIX_OK);
  EXPECT_EQ(SerialInForce(), 1u);
}

// An undisturbed install first counts its file-system steps; the install is then repeated in a
// fresh directory for each crash point, both with no earlier statement and over serial 1.
TEST_F(TrustInstallTest, ACrashAtAnyStepLeavesTheOldOrTheNewStatement) {
  const SignedStatement next = MakeStatement(2, kCapAAddB);
  for (const bool had_one : {false, true}) {
    auto start = [&](const std::string& root) {
      if (had_one) testing::WriteStatementFiles(root, MakeStatement(1, {{"test", kNoCap}}));
    };
    const uint64_t old_serial = had_one ? 1 : 0;
    int steps = 0;
    {
      testing::ScopedTempDir dir;
      start(dir.path());
      testing::FaultInjector counter;
      ASSERT_EQ(InstallIn(dir.path(), next), VORNIX_OK);
      steps = counter.FileSystemSteps();
    }
    ASSERT_GT(steps, 0);
    // k = 0 fails the very first file-system call; k = steps lets as many calls through as the
    // counted run made, so that install must succeed.
    for (int k = 0; k <= steps; ++k) {
      SCOPED_TRACE(std::string(had_one ? "over serial 1" : "first statement") +
                   ", crash after step " + std::to_string(k));
      testing::ScopedTempDir dir;
      start(dir.path());
      vornix_status status;
      {
        // The injector must be gone before the serial is read, or its crash rule would fail those
        // reads too.
        testing::FaultInjector faults;
        faults.CrashAfterFileSystemSteps(k);
        status = InstallIn(dir.path(), next);
      }
      const uint64_t seen = SerialInForceIn(dir.path());
      if (status == VORNIX_OK || k == steps) {
        EXPECT_EQ(status, VORNIX_OK);
        EXPECT_EQ(seen, 2u);
      } else {
        // A failed install may already have put serial 2 in force if the crash came late, so
        // either serial is accepted.
        EXPECT_TRUE(seen == old_serial || seen == 2u) << "serial " << seen;
      }
      // The next install finds the crash's leftovers and finishes; the new statement stands, with
      // no temporary file left.
      const vornix_status again = InstallIn(dir.path(), next);
      // If the crashed run already put serial 2 in force, the same serial is now refused as not
      // newer; otherwise it installs.
      EXPECT_TRUE(again == VORNIX_OK || again == VORNIX_ERROR_TRUST_NOT_NEWER) << again;
      EXPECT_EQ(SerialInForceIn(dir.path()), 2u);
      const auto files = testing::DirectoryContents(dir.path());
      EXPECT_EQ(files.count("trust.new"), 0u);
      EXPECT_EQ(files.at("trust.txt"), next.text);
    }
  }
}

// A power cut may keep a later rename and lose an earlier creation unless the root is flushed in
// between: the rename of trust.sig.new over trust.sig must never be kept while the creation of
// trust.new is lost, which would leave the old text beside the new signature.
TEST_F(TrustInstallTest, APowerCutAtAnyStepLeavesTheOldOrTheNewStatement) {
  const SignedStatement old_statement = MakeStatement(1, {{"test", kNoCap}});
  const SignedStatement next = MakeStatement(2, kCapAAddB);
  int states = 0;
  for (const bool had_one : {false, true}) {
    SCOPED_TRACE(had_one ? "over serial 1" : "first statement");
    const uint64_t old_serial = had_one ? 1 : 0;
    states += testing::ForEachPowerCutState(
        [&](const std::string& dir) {
          if (had_one) testing::WriteStatementFiles(dir, old_statement);
        },
        [&](const std::string& dir) { InstallIn(dir, next); },
        [&](const testing::DirectoryFiles& files) {
          testing::ScopedTempDir dir;
          testing::WriteDirectoryFiles(dir.path(), files);
          const TrustPolicy policy = LoadTrustPolicy(dir.path());
          std::string left;
          for (const auto& [name, bytes] : files) {
            left += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
          }
          ASSERT_NE(policy.source, TrustSource::kBrokenStatement) << "files left:" << left;
          const uint64_t serial =
              policy.source == TrustSource::kStatement ? policy.statement.serial : 0;
          EXPECT_TRUE(serial == old_serial || serial == 2u) << "serial " << serial;
          // The next install goes on from whatever was kept.
          EXPECT_EQ(InstallIn(dir.path(), next),
                    serial == 2u ? VORNIX_ERROR_TRUST_NOT_NEWER : VORNIX_OK);
          EXPECT_EQ(SerialInForceIn(dir.path()), 2u);
        });
  }
  std::cout << "power-cut states of a statement install checked: " << states << "\n";
}

// The same order through the seam, on both systems (Windows' write-through moves keep their
// order on disk, so the model above finds nothing there): after the last write of the new files
// and before the first rename, the root is flushed (a directory's open, then its fsync).
TEST_F(TrustInstallTest, TheRootIsFlushedBeforeTrustSigIsReplaced) {
  std::vector<platform::FaultCall> calls;
  {
    testing::FaultInjector recorder;
    ASSERT_EQ(Install(MakeStatement(2, kCapAAddB)), VORNIX_OK);
    calls = recorder.FileSystemCalls();
  }
  using platform::FaultCall;
  const auto first_rename = std::find(calls.begin(), calls.end(), FaultCall::kRename);
  ASSERT_NE(first_rename, calls.end());
  const auto last_write =
      std::find(std::make_reverse_iterator(first_rename), calls.rend(), FaultCall::kWrite);
  ASSERT_NE(last_write, calls.rend());
  bool flushed = false;
  for (auto call = last_write.base(); call != first_rename; ++call) {
    flushed = flushed || (*call == FaultCall::kFsync && *(call - 1) == FaultCall::kOpen);
  }
  EXPECT_TRUE(flushed) << "no flush of the root between the new files and the rename";
}

// The build's lowest serial: a statement below it is refused, one at it replaces a missing one.
TEST_F(TrustInstallTest, RefusesASerialBelowTheLowestOfTheBuild) {
  size_t root_bytes = 0;
  const unsigned char* root_key = EmbeddedRootKey(root_bytes);
  ASSERT_NE(root_key, nullptr);
  auto install = [&](const SignedStatement& statement) {
    return InstallTrustStatementWithKey(root(),
                                        ByteBuffer(statement.text.begin(), statement.text.end()),
                                        statement.signature, 1000, root_key, root_bytes, 3);
  };
  RefusalListener log;
  EXPECT_EQ(install(MakeStatement(2, kCapAAddB)), TrustInstallResult::kRefused);
  EXPECT_NE(log.Joined().find("the statement's serial 2 is below 3, the lowest serial this program "
                              "takes"),
            std::string::npos)
      << log.Joined();
  EXPECT_TRUE(testing::DirectoryContents(root()).empty());
  EXPECT_EQ(install(MakeStatement(3, kCapAAddB)), TrustInstallResult::kInstalled);
  EXPECT_EQ(LoadTrustPolicyWithKeys(root(), nullptr, 0, root_key, root_bytes, 3).statement.serial,
            3u);
}

}  // namespace
}  // namespace vornix
