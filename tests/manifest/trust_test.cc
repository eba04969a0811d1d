// The rule every check of a manifest runs under: the signing key alone, the keys and caps of a
// statement the root key signed, or nothing signed at all while a statement is present but broken.
#include "manifest/trust.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/fault.h"
#include "platform/path_text.h"
#include "state/trust_install.h"
#include "support/fault_injector.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "support/trust_statement.h"

namespace vornix {
namespace {

using testing::MakeStatement;
using testing::TestKeyBlob;
using testing::TestKeyFingerprint;
using testing::TestKeyPrivatePath;

// Versions 2 and 3 signed with key A (the tests' signing key, embedded as RCDATA 101), the
// attacker's 4 signed with A after it leaked, 5 signed with the new key B.
class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteBaseline(root());
    for (uint64_t sequence : {2, 3, 4}) Sign(sequence, "test");
    Sign(5, "test_second");
  }
  const std::string& root() const { return dir_.path(); }
  void Sign(uint64_t sequence, const std::string& key) {
    testing::SignedVersionOptions options;
    options.private_key_path = TestKeyPrivatePath(key);
    testing::WriteSignedVersion(root(), sequence, testing::RequiredVersionFiles(sequence), options);
  }
  // Which of the versions 2 to 5 verify, as a string of 0s and 1s.
  std::string Verdicts(const TrustPolicy& policy) {
    std::string verdicts;
    for (uint64_t sequence = 2; sequence <= 5; ++sequence) {
      verdicts += VerifyVersionWithPolicy(root(), sequence, policy) ? '1' : '0';
    }
    return verdicts;
  }
  void InstallCapOfAAndB(uint64_t serial = 1) {
    testing::WriteStatementFiles(root(),
                                 MakeStatement(serial, {{"test", 3}, {"test_second", kNoCap}}));
  }

  testing::ScopedTempDir dir_;
};

TEST_F(TrustTest, WithoutAStatementTheSigningKeyDecidesAsBefore) {
  const TrustPolicy policy = LoadTrustPolicy(root());
  EXPECT_EQ(policy.source, TrustSource::kSigningKey);
  EXPECT_NE(policy.root_blob, nullptr);
  EXPECT_EQ(Verdicts(policy), "1110");
  EXPECT_EQ(FindHighestVerifiedVersion(root()), 4u);
}

TEST_F(TrustTest, AStatementCapsTheLeakedKeyAndAddsTheNewOne) {
  InstallCapOfAAndB(2);
  const TrustPolicy policy = LoadTrustPolicy(root());
  ASSERT_EQ(policy.source, TrustSource::kStatement);
  EXPECT_EQ(policy.statement.serial, 2u);
  EXPECT_EQ(Verdicts(policy), "1101");
  EXPECT_FALSE(VerifyVersion(root(), 4));
  EXPECT_TRUE(VerifyVersion(root(), 5));
  EXPECT_EQ(FindHighestVerifiedVersion(root()), 5u);

  RefusalListener log;
  EXPECT_FALSE(VerifyVersion(root(), 4));
  EXPECT_NE(log.Joined().find("signed by key " + TestKeyFingerprint("test") +
                              ", which the trust statement of serial 2 caps at sequence 3"),
            std::string::npos)
      << log.Joined();

  Manifest manifest;
  ManifestSigner signer;
  ASSERT_TRUE(LoadTrustedManifest(policy, JoinPath(VersionDirectory(root(), 5), "manifest.txt"),
                                  JoinPath(VersionDirectory(root(), 5), "manifest.sig"), manifest,
                                  &signer));
  EXPECT_EQ(signer.fingerprint, TestKeyFingerprint("test_second"));
  EXPECT_EQ(signer.cap, kNoCap);
  EXPECT_TRUE(signer.from_statement);
}

TEST_F(TrustTest, AKeyTheStatementDoesNotListCountsForNothing) {
  testing::WriteStatementFiles(root(), MakeStatement(1, {{"test_second", kNoCap}}));
  EXPECT_EQ(Verdicts(LoadTrustPolicy(root())), "0001");
}

TEST_F(TrustTest, AProgramWithoutARootKeyIgnoresTheStatement) {
  InstallCapOfAAndB();
  const ByteBuffer signing = TestKeyBlob("test");
  const TrustPolicy policy =
      LoadTrustPolicyWithKeys(root(), signing.data(), signing.size(), nullptr, 0);
  EXPECT_EQ(policy.source, TrustSource::kSigningKey);
  EXPECT_EQ(Verdicts(policy), "1110");
}

// Whoever can damage the files in the install root must not bring back the key they cap: a
// statement that is present but not one the root key signed trusts no signed version at all.
TEST_F(TrustTest, APresentButBrokenStatementTrustsNoSignedVersion) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& root);
  };
  const Case cases[] = {
      {"trust.txt changed",
       [](const std::string& root) {
         const std::string path = JoinPath(root, "trust.txt");
         testing::WriteFileOrDie(path, testing::ReadFileOrDie(path) + "\n");
       }},
      {"trust.sig cut short",
       [](const std::string& root) {
         const std::string path = JoinPath(root, "trust.sig");
         testing::WriteFileOrDie(path, testing::ReadFileOrDie(path).substr(1));
       }},
      {"trust.txt alone",
       [](const std::string& root) { std::remove(JoinPath(root, "trust.sig").c_str()); }},
      {"trust.sig alone",
       [](const std::string& root) { std::remove(JoinPath(root, "trust.txt").c_str()); }},
      {"signed by the leaked key",
       [](const std::string& root) {
         testing::WriteStatementFiles(
             root, MakeStatement(9, {{"test", kNoCap}, {"test_second", kNoCap}}, "test"));
       }},
      {"the root key made a signing key",
       [](const std::string& root) {
         testing::WriteStatementFiles(root, MakeStatement(9, {{"test_root", kNoCap}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallCapOfAAndB();
    c.damage(root());
    RefusalListener log;
    const TrustPolicy policy = LoadTrustPolicy(root());
    EXPECT_EQ(policy.source, TrustSource::kBrokenStatement);
    EXPECT_FALSE(policy.broken_reasons.empty());
    EXPECT_EQ(Verdicts(policy), "0000");
    EXPECT_TRUE(VerifyVersion(root(), kBaselineSequence));
    EXPECT_EQ(FindHighestVerifiedVersion(root()), kBaselineSequence);
    EXPECT_NE(log.Joined().find("no signed version is trusted"), std::string::npos) << log.Joined();
    // Only a pair is said to be present: one file alone is named as the one that is there.
    const bool one_file = std::string(c.name).find("alone") != std::string::npos;
    EXPECT_EQ(log.Joined().find("trust.txt and trust.sig are present") == std::string::npos,
              one_file)
        << log.Joined();
  }
}

// The build's lowest serial: with one above 0 a missing statement, or one of a lower serial, is
// broken, so that deleting the files brings back no uncapped key.
TEST_F(TrustTest, BelowTheLowestSerialOrWithoutAStatementNothingSignedCounts) {
  size_t root_bytes = 0;
  const unsigned char* root_key = EmbeddedRootKey(root_bytes);
  ASSERT_NE(root_key, nullptr);
  const ByteBuffer signing = TestKeyBlob("test");
  auto policy = [&](uint64_t lowest) {
    return LoadTrustPolicyWithKeys(root(), signing.data(), signing.size(), root_key, root_bytes,
                                   lowest);
  };
  EXPECT_EQ(LowestTrustSerial(), 0u) << "the default build takes any serial";
  EXPECT_EQ(policy(0).source, TrustSource::kSigningKey);
  RefusalListener log;
  TrustPolicy missing = policy(3);
  EXPECT_EQ(missing.source, TrustSource::kBrokenStatement);
  EXPECT_EQ(missing.broken, BrokenStatement::kNoStatement);
  EXPECT_EQ(Verdicts(missing), "0000");
  InstallCapOfAAndB(2);
  TrustPolicy low = policy(3);
  EXPECT_EQ(low.source, TrustSource::kBrokenStatement);
  EXPECT_EQ(low.broken, BrokenStatement::kSerialTooLow);
  EXPECT_EQ(Verdicts(low), "0000");
  EXPECT_NE(low.broken_summary.find("takes only a statement of serial 3 or higher"),
            std::string::npos)
      << low.broken_summary;
  EXPECT_EQ(policy(2).source, TrustSource::kStatement);
  EXPECT_EQ(Verdicts(policy(2)), "1101");
}

// Readers that take no lock (vornix_verify_version, the doctor) read trust.txt, trust.sig and
// trust.new one after the other: an install made between any two of their steps must show them
// the old statement or the new one, never a broken pair.
TEST_F(TrustTest, AReaderWithoutTheLockNeverSeesAnInstallHalfDone) {
  testing::ScopedTempDir runtime;
  testing::ScopedRuntimeDir runtime_variable(runtime.path());
  size_t root_bytes = 0;
  const unsigned char* root_key = EmbeddedRootKey(root_bytes);
  ASSERT_NE(root_key, nullptr);
  uint64_t serial = 1;
  int installed = 0;
  // Windows refuses to move a file over one that another program holds open, so there an install
  // made while the reader holds trust.txt or trust.sig open fails (and is made again later by its
  // updater); Linux renames over open files.
  const bool moves_wait_for_readers = platform::PathSeparator() != '/';
  auto install_next = [&] {
    const testing::SignedStatement next =
        MakeStatement(++serial, {{"test", 3}, {"test_second", kNoCap}});
    const TrustInstallResult result =
        InstallTrustStatementWithKey(root(), ByteBuffer(next.text.begin(), next.text.end()),
                                     next.signature, 1000, root_key, root_bytes);
    if (result == TrustInstallResult::kInstalled) {
      ++installed;
    } else if (!moves_wait_for_readers || result != TrustInstallResult::kWriteFailed) {
      ADD_FAILURE() << "the install failed: " << static_cast<int>(result);
    }
  };
  InstallCapOfAAndB(serial);
  // Runs the install once, at the nth call of the seam the reader makes. The files of a version
  // are hashed on several threads, which all ask the hook: they wait while the install runs, and
  // the install's own calls, on the thread that runs it, pass.
  struct AtCall {
    int nth = 0;
    int seen = 0;
    bool inside = false;
    std::function<void()> action;
    std::recursive_mutex mutex;
    static bool Hook(platform::FaultCall, void* context) {
      auto* self = static_cast<AtCall*>(context);
      std::lock_guard<std::recursive_mutex> guard(self->mutex);
      if (self->inside || ++self->seen != self->nth) return false;
      self->inside = true;
      self->action();
      self->inside = false;
      return false;
    }
  };
  int reader_calls = 0;
  {
    testing::FaultInjector counter;
    ASSERT_TRUE(VerifyVersion(root(), 3));
    for (int kind = 0; kind <= static_cast<int>(platform::FaultCall::kReparsePoint); ++kind) {
      reader_calls += counter.Count(static_cast<platform::FaultCall>(kind));
    }
  }
  ASSERT_GT(reader_calls, 3);
  for (int nth = 1; nth <= reader_calls; ++nth) {
    SCOPED_TRACE("install at the reader's call " + std::to_string(nth));
    AtCall at;
    at.nth = nth;
    at.action = install_next;
    platform::SetFaultHook(&AtCall::Hook, &at);
    RefusalListener log;
    const bool verified = VerifyVersion(root(), 3);
    platform::SetFaultHook(nullptr, nullptr);
    EXPECT_TRUE(verified) << log.Joined();
  }
  EXPECT_GT(installed, 1) << "no install was made during a read";
}

// A crash between the install's two renames leaves the new trust.sig beside the new text under
// its temporary name; that pair is the statement in force.
TEST_F(TrustTest, TheNewPairThatAnInterruptedInstallLeftIsInForce) {
  testing::WriteStatementFiles(root(), MakeStatement(1, {{"test", kNoCap}}));
  const testing::SignedStatement next = MakeStatement(2, {{"test", 3}, {"test_second", kNoCap}});
  testing::WriteFileOrDie(JoinPath(root(), "trust.new"), next.text);
  testing::WriteFileOrDie(JoinPath(root(), "trust.sig"),
                          std::string(next.signature.begin(), next.signature.end()));
  const TrustPolicy policy = LoadTrustPolicy(root());
  ASSERT_EQ(policy.source, TrustSource::kStatement);
  EXPECT_EQ(policy.statement.serial, 2u);
  EXPECT_EQ(policy.statement_path, JoinPath(root(), "trust.new"));
  EXPECT_EQ(Verdicts(policy), "1101");
}

}  // namespace
}  // namespace vornix
