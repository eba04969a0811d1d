// The publisher's trust commands on the real vornix-publish program: the root key, a signed
// statement that every install takes as it is, its inspection, and verify under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/path.h"
#include "manifest/trust_statement.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "support/trust_statement.h"

namespace vornix {
namespace {

using testing::TestKeyBlobPath;
using testing::TestKeyFingerprint;
using testing::TestKeyPrivatePath;

// Runs the publisher program as a child process and judges it by its exit code, its printed text
// and the files it leaves. Tests pass only the command and its arguments; the helper puts the
// program's path in front and folds standard error into the output, so refusals can be searched
// like normal text. The path under test goes from signing a statement, to showing it, to verifying
// versions under it. Exit code 1 marks a refused request and 2 a command line that is not
// accepted.
testing::CapturedResult RunPublish(std::vector<std::string> args) {
  args.insert(args.begin(), JoinPath(testing::BinDir(),
                                     std::string("vornix-publish") + platform::ExecutableSuffix()));
  testing::CaptureOptions options;
  options.include_standard_error = true;
  return testing::RunCapturingOutput(args, options);
}

TEST(PublishTrustTest, SignsTheStatementEveryInstallTakesAndShowsIt) {
  // As the key ceremony writes it: "trust-sign out ...", with no directory out yet.
  testing::ScopedTempDir work;
  const std::string out = work.Join("out");
  // A key argument is its cap, a colon and the key file: "3:" caps the key at sequence 3 and
  // "none:" leaves it uncapped. One key is given as a blob and the other as PEM, so both file
  // forms are exercised. Signing needs the private half of the root key.
  const testing::CapturedResult signed_statement =
      RunPublish({"trust-sign", out, "--root-key", TestKeyPrivatePath("test_root"), "--serial", "2",
                  "3:" + TestKeyBlobPath("test"),
                  "none:" + std::string(VORNIX_TEST_DATA_DIR) + "/test_second_public_key.pem"});
  ASSERT_EQ(signed_statement.exit_code, 0) << signed_statement.output;
  // PKCS #1 v1.5 signatures are deterministic: the tool's files are the tests' own statement.
  const testing::SignedStatement expected =
      testing::MakeStatement(2, {{"test", 3}, {"test_second", kNoCap}});
  EXPECT_EQ(testing::ReadFileOrDie(JoinPath(out, "trust.txt")), expected.text);
  EXPECT_EQ(testing::ReadFileOrDie(JoinPath(out, "trust.sig")),
            std::string(expected.signature.begin(), expected.signature.end()));

  // Showing takes the root key's blob where signing took its private file.
  const testing::CapturedResult shown =
      RunPublish({"trust-show", out, "--root-key", TestKeyBlobPath("test_root")});
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  // The newline belongs to the match: without it, "serial: 2" would also be found in "serial: 20".
  // The cap lines below end the same way.
  EXPECT_NE(shown.output.find("serial: 2\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("key " + TestKeyFingerprint("test") + " cap 3\n"), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("key " + TestKeyFingerprint("test_second") + " cap none\n"),
            std::string::npos)
      << shown.output;
  // The key "test" is listed in this statement but did not sign it, so being listed is not enough
  // to pass as the root.
  const testing::CapturedResult wrong_root =
      RunPublish({"trust-show", out, "--root-key", TestKeyBlobPath("test")});
  EXPECT_EQ(wrong_root.exit_code, 1) << wrong_root.output;
  EXPECT_NE(wrong_root.output.find("does not verify"), std::string::npos) << wrong_root.output;

  // Only the directory itself is made: a missing parent is a mistyped path, and is said to be.
  const testing::CapturedResult no_parent = RunPublish(
      {"trust-sign", work.Join("missing/out"), "--root-key", TestKeyPrivatePath("test_root"),
       "--serial", "2", "3:" + TestKeyBlobPath("test")});
  EXPECT_EQ(no_parent.exit_code, 1) << no_parent.output;
  EXPECT_NE(no_parent.output.find("is not a directory and cannot be made (its parent must exist"),
            std::string::npos)
      << no_parent.output;
}

TEST(PublishTrustTest, RefusesStatementsNoInstallWouldTake) {
  testing::ScopedTempDir out;
  const std::string root_key = TestKeyPrivatePath("test_root");
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int exit_code;
  };
  // The code tells the two kinds of refusal apart. The first two rows are well-formed arguments
  // whose statement is refused, hence 1; the last two fail as arguments, hence 2. The repeated key
  // has two different caps, so it is the key that counts as the duplicate, not the whole entry.
  const Case cases[] = {
      {"the root key as a signing key", {"none:" + TestKeyBlobPath("test_root")}, 1},
      {"a key twice", {"3:" + TestKeyBlobPath("test"), "none:" + TestKeyBlobPath("test")}, 1},
      {"cap 1", {"1:" + TestKeyBlobPath("test")}, 2},
      {"no cap", {TestKeyBlobPath("test")}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"trust-sign", out.path(), "--root-key",
                                     root_key,     "--serial", "1"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    const testing::CapturedResult result = RunPublish(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    // The cases share one directory, so this is checked after each run: a trust.txt left by one
    // case would also fail those after it.
    EXPECT_FALSE(testing::DirectoryContents(out.path()).count("trust.txt"));
  }
}

TEST(PublishTrustTest, VerifyJudgesAVersionUnderTheStatement) {
  testing::ScopedTempDir install;
  testing::SignedVersionOptions by_b;
  // Version 5 gets the second key, while version 4 keeps the helper's default, the key "test".
  by_b.private_key_path = TestKeyPrivatePath("test_second");
  const std::string four = testing::WriteSignedVersion(install.path(), 4);
  const std::string five =
      testing::WriteSignedVersion(install.path(), 5, testing::RequiredVersionFiles(5), by_b);
  testing::WriteStatementFiles(install.path(),
                               testing::MakeStatement(2, {{"test", 3}, {"test_second", kNoCap}}));
  // Only "test" is passed as the public key, so "test_second" can be accepted only through the
  // statement.
  const std::vector<std::string> under_statement = {"--public-key", TestKeyBlobPath("test"),
                                                    "--root-key",   TestKeyBlobPath("test_root"),
                                                    "--trust",      install.path()};

  std::vector<std::string> args = {"verify", four};
  args.insert(args.end(), under_statement.begin(), under_statement.end());
  // Version 4 is above the cap of 3 on its key, so it is refused although that key is the one
  // passed as --public-key.
  const testing::CapturedResult capped = RunPublish(args);
  EXPECT_EQ(capped.exit_code, 1) << capped.output;
  EXPECT_NE(capped.output.find("signed by key " + TestKeyFingerprint("test") +
                               ", which the trust statement of serial 2 caps at sequence 3"),
            std::string::npos)
      << capped.output;

  args = {"verify", five};
  args.insert(args.end(), under_statement.begin(), under_statement.end());
  // Version 5 is above 3 too, but its key has no cap, so it passes.
  const testing::CapturedResult added = RunPublish(args);
  EXPECT_EQ(added.exit_code, 0) << added.output;
  EXPECT_NE(added.output.find("signed by key " + TestKeyFingerprint("test_second")),
            std::string::npos)
      << added.output;

  // Without the root key the signing key alone decides, as a bootstrap built without one does.
  EXPECT_EQ(RunPublish({"verify", four, "--public-key", TestKeyBlobPath("test")}).exit_code, 0);
  // A statement without a root key to check it under is a usage error, not something to ignore:
  // the same version passed just above without --trust.
  EXPECT_EQ(RunPublish({"verify", four, "--public-key", TestKeyBlobPath("test"), "--trust",
                        install.path()})
                .exit_code,
            2);
}

TEST(PublishTrustTest, RootKeygenNamesTheRootKeySetting) {
  testing::ScopedTempDir keys;
  const testing::CapturedResult made =
      RunPublish({"root-keygen", "--private-key", keys.Join("root.pem"), "--public-key",
                  keys.Join("root.pub.pem"), "--blob", keys.Join("root.blob")});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  // The printed setting must carry the blob's path as it was given on the command line.
  EXPECT_NE(made.output.find("-DVORNIX_ROOT_KEY_BLOB=" + keys.Join("root.blob")), std::string::npos)
      << made.output;
  // An exact size catches a blob that was cut short or has extra bytes.
  EXPECT_EQ(testing::ReadFileOrDie(keys.Join("root.blob")).size(), 283u);
}

}  // namespace
}  // namespace vornix
