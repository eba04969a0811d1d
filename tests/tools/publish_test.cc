// Runs the real vornix-publish program: its exit codes and messages are its interface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_io.h"
#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/path_text.h"
#include "publisher/program_form.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;
using testing::MakeDirectories;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// Bounds a single program run, not a whole test: RunProgram passes it on as 60000 milliseconds,
// and a test that runs the tool several times gives each run the full limit again.
constexpr auto kToolTimeout = std::chrono::seconds(60);
// The three paths name one key: the private half signs, and the public half is there both as PEM
// and as the blob form that keyblob writes. BootstrapAcceptsAVersionSignedWithItsKey signs with
// this private key and expects VerifyVersion to accept the result, so replacing the key files also
// affects that test.
const std::string kTestPrivateKey = std::string(VORNIX_TEST_DATA_DIR) + "/test_private_key.pem";
const std::string kTestPublicKey = std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.pem";
const std::string kTestKeyBlob = std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.blob";

using ToolResult = testing::CapturedResult;

// File modes, FIFOs and the openssl command are Linux forms; the Windows build leaves out the
// cases that need them.
bool OnLinux() { return platform::NativeProgramForm() == platform::ProgramForm::kLinuxProgram; }

// Runs argv with its standard output and error captured together.
ToolResult RunProgram(const std::vector<std::string>& argv) {
  testing::CaptureOptions options;
  // Both streams land in output, so a test can search for a warning or refusal without knowing
  // which stream the tool wrote it to.
  options.include_standard_error = true;
  options.timeout_ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kToolTimeout).count());
  return testing::RunCapturingOutput(argv, options);
}

// Takes args by value because it puts the program's path in front of them. A caller gives only
// what follows the program name: {"keygen", "--help"} becomes {<bin dir>/vornix-publish, "keygen",
// "--help"}, with the platform's suffix on the program. An empty list runs the bare tool, which
// UsageErrorsAndHelp relies on.
ToolResult RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), JoinPath(testing::BinDir(),
                                     std::string("vornix-publish") + platform::ExecutableSuffix()));
  return RunProgram(args);
}

// A version directory holding the required files and a few others.
void WriteVersionFiles(const std::string& directory) {
  // Names, letter case and contents here are test data that other cases depend on. The round trip
  // test expects the sizes 7 for README.txt, 0 for empty.bin, 9 for Level1.pak and 10 for
  // launcher.exe, and the digest of the launcher's text. ManifestRefusesAndWritesNothing adds
  // names that clash with "updater.exe" and "resources". Change a file here and those expectations
  // must change with it.
  MakeDirectories(directory + "/resources");
  MakeDirectories(directory + "/data/Sub");
  WriteFileOrDie(directory + "/vornix.tarnwick.exe", "client");
  WriteFileOrDie(directory + "/resources/app.asar", "asar");
  WriteFileOrDie(directory + "/updater.exe", "updater");
  WriteFileOrDie(directory + "/launcher.exe", "#!/bin/sh\n");
  // The mode becomes 0755 whatever the umask was. Without the execute bits the tool would warn
  // about the launcher on Linux, and the round trip test expects verify to print no warning.
  fs::permissions(directory + "/launcher.exe", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
  WriteFileOrDie(directory + "/data/Sub/Level1.pak", "level one");
  WriteFileOrDie(directory + "/data/empty.bin", "");
  WriteFileOrDie(directory + "/README.txt", "read me");
}

// A case that cannot be made on this platform, thrown from its set-up with the reason.
struct SkippedCase {
  // Passed to NoteSkippedCase by DamageOrNoteSkip, so the output shows why the case did not run.
  std::string why;
};

// Called first in set-ups that need two names differing only in letter case. Where names ignore
// case, writing "Updater.exe" would overwrite "updater.exe" instead of adding a second file, and
// there would be no clash to refuse.
void SkipWhereNamesIgnoreCase() {
  if (!OnLinux()) throw SkippedCase{"Windows file names ignore letter case"};
}

// The target is stored in the link as given, so a relative one such as "launcher.exe" is resolved
// from the folder that holds the link, not from the test's working directory.
void MakeLinkOrSkip(const std::string& target, const std::string& path) {
  if (!testing::MakeSymbolicLink(target, path)) {
    throw SkippedCase{"this system made no symbolic link (Wine reports success and makes none)"};
  }
}

// Runs a case's set-up; false, with the reason in the output, when the case cannot be made here.
bool DamageOrNoteSkip(const std::string& name,
                      const std::function<void(const std::string&)>& damage,
                      const std::string& directory) {
  // Only SkippedCase is turned into a skip. Any other exception from a set-up, such as a
  // filesystem error, passes through and fails the test, so a broken set-up is not mistaken for an
  // unsupported platform.
  try {
    damage(directory);
    return true;
  } catch (const SkippedCase& skipped) {
    testing::NoteSkippedCase(name, skipped.why);
    return false;
  }
}

// Returns the permission bits with set-user-ID, set-group-ID and sticky, dropping the file type: a
// regular file whose st_mode is 0100600 gives 0600. If stat fails, the test is marked failed and
// -1 comes back, which no real mode can equal.
int FileMode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "stat " << path << ": " << std::strerror(errno);
    return -1;
  }
  return static_cast<int>(info.st_mode & 07777);
}

// Takes one key pair and one version through the publisher's whole sequence. The order matters:
// sign needs the manifest, verify needs both, and the steps that spoil the version come after the
// checks that need it intact. The directory is named 7 because manifest refuses a --sequence that
// differs from the directory's name.
TEST(PublishToolTest, KeygenManifestSignVerifyRoundTrip) {
  ScopedTempDir temp;
  const std::string private_key = temp.Join("publisher.pem");
  const std::string public_key = temp.Join("publisher.pub.pem");
  const std::string blob = temp.Join("publisher.blob");
  // The mode must come from the create itself, not from a umask that happens to be strict. The
  // Windows form, an access list, is tested in publisher/secret_file_test.cc.
  mode_t old_umask = umask(0);
  ToolResult keygen =
      RunTool({"keygen", "--private-key", private_key, "--public-key", public_key, "--blob", blob});
  // Restored before the first ASSERT, which returns from the test when it fails; otherwise a
  // failure would leave a umask of 0 for every later test in this process.
  umask(old_umask);
  ASSERT_EQ(keygen.exit_code, 0) << keygen.output;
  if (OnLinux()) {
    EXPECT_EQ(FileMode(private_key), 0600);
  }
  EXPECT_EQ(fs::file_size(blob), 283u);
  // Computed by the test from the blob on disk, not taken from the tool's output. keygen, sign and
  // verify must all print this same value, which ties the private key, the PEM and the blob to one
  // key.
  const std::string fingerprint = testing::FileKeyFingerprint(blob);
  EXPECT_NE(keygen.output.find("fingerprint: " + fingerprint + "\n"), std::string::npos)
      << keygen.output;

  const std::string version = temp.Join("versions/7");
  WriteVersionFiles(version);
  ToolResult manifest = RunTool({"manifest", version, "--sequence", "7", "--version", "1.4.0.12"});
  ASSERT_EQ(manifest.exit_code, 0) << manifest.output;
  std::string text = ReadFileOrDie(version + "/manifest.txt");
  // Starting rfind at position 0 makes it a prefix test: it yields 0 when the text begins with the
  // header and npos otherwise.
  EXPECT_EQ(text.rfind("VORNIX-UPDATE-1\n", 0), 0u) << text;
  // No --min-bootstrap was given, so this also fixes the default of 1 and the order of the three
  // lines.
  EXPECT_NE(text.find("sequence=7\nversion=1.4.0.12\nmin_bootstrap=1\n"), std::string::npos);
  // Lower-cased byte order: "data/sub/level1.pak" sorts after "data/empty.bin", README before
  // resources; the digest is the SHA-256 of "#!/bin/sh\n".
  EXPECT_NE(text.find("file=README.txt\t7\t"), std::string::npos) << text;
  // Shows that letter case is ignored in the order: as raw bytes "S" (0x53) would come before "e"
  // (0x65) and put Sub first, while lower-cased "s" comes after "e". The listed name still keeps
  // its capital letters.
  EXPECT_LT(text.find("file=data/empty.bin\t0\t"), text.find("file=data/Sub/Level1.pak\t9\t"));
  EXPECT_NE(text.find("file=launcher.exe\t10\t"
                      "a8076d3d28d21e02012b20eaf7dbf75409a6277134439025f282e368e3305abf"),
            std::string::npos)
      << "digest of launcher.exe differs; text:\n"
      << text;

  ToolResult sign = RunTool({"sign", version, "--private-key", private_key});
  ASSERT_EQ(sign.exit_code, 0) << sign.output;
  // A PKCS #1 v1.5 signature is as long as the key's modulus, so 256 bytes means that keygen made
  // a 2048-bit key.
  EXPECT_EQ(fs::file_size(version + "/manifest.sig"), 256u);

  EXPECT_NE(sign.output.find("key fingerprint: " + fingerprint), std::string::npos) << sign.output;

  // verify takes the public key as PEM or as a blob, and both must lead to the same fingerprint.
  // The intact version must also pass without a warning, since the launcher is still executable
  // here.
  for (const std::string& key : {public_key, blob}) {
    ToolResult verify = RunTool({"verify", version, "--public-key", key});
    EXPECT_EQ(verify.exit_code, 0) << key << ": " << verify.output;
    EXPECT_NE(verify.output.find("(fingerprint " + fingerprint + ")"), std::string::npos)
        << verify.output;
    EXPECT_EQ(verify.output.find("warning"), std::string::npos) << verify.output;
  }
  // The test key is a valid key, but not the one that signed this version, so the refusal must
  // come from the signature and not from reading the key.
  ToolResult wrong_key = RunTool({"verify", version, "--public-key", kTestPublicKey});
  EXPECT_EQ(wrong_key.exit_code, 1) << wrong_key.output;

  // "level 0ne" has the same nine bytes in length as "level one", so the size in the manifest
  // still matches and the digest alone can reveal the change.
  WriteFileOrDie(version + "/data/Sub/Level1.pak", "level 0ne");
  ToolResult tampered = RunTool({"verify", version, "--public-key", public_key});
  EXPECT_EQ(tampered.exit_code, 1) << tampered.output;
  EXPECT_NE(tampered.output.find("data/Sub/Level1.pak"), std::string::npos) << tampered.output;

  // A manifest cannot carry modes: a launcher without its execute bit is worth a warning.
  if (!OnLinux()) return;
  fs::permissions(version + "/launcher.exe", fs::perms::owner_read | fs::perms::owner_write);
  // Runs in a directory that already holds a manifest and a signature, and must still succeed. The
  // missing execute bit adds a warning but leaves the exit code at 0.
  ToolResult again = RunTool({"manifest", version, "--sequence", "7", "--version", "1.4.0.12"});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("vornix-publish manifest: warning: " + version +
                              "/launcher.exe: not executable by this user"),
            std::string::npos)
      << again.output;
}

// Hands what the tool wrote to the library's own VerifyVersion instead of the tool's verify
// command, so the two sides must agree on the format. VerifyVersion is given the root and a
// sequence, hence the versions/12 layout and the matching --sequence 12.
TEST(PublishToolTest, BootstrapAcceptsAVersionSignedWithItsKey) {
  ScopedTempDir root;
  const std::string version = root.Join("versions/12");
  WriteVersionFiles(version);
  ASSERT_EQ(RunTool({"manifest", version, "--sequence", "12", "--version", "2.0.0.1",
                     "--min-bootstrap", "0"})
                .exit_code,
            0);
  ToolResult sign = RunTool({"sign", version, "--private-key", kTestPrivateKey});
  ASSERT_EQ(sign.exit_code, 0) << sign.output;
  // The leading newline ties the match to the start of a line, and the value 0 shows that the
  // option replaces the default of 1.
  EXPECT_NE(ReadFileOrDie(version + "/manifest.txt").find("\nmin_bootstrap=0\n"),
            std::string::npos);
  EXPECT_TRUE(VerifyVersion(root.path(), 12));
  // No version 13 was written, so a sequence without a directory must give false.
  EXPECT_FALSE(VerifyVersion(root.path(), 13));
}

// Converts each PEM again and compares the result byte for byte with the blob kept beside it, so a
// PEM replaced without its blob, or a change in the blob format, fails here.
TEST(PublishToolTest, KeyblobMatchesTheBlobsTheBuildEmbeds) {
  const std::string source = VORNIX_SOURCE_DIR;
  const std::pair<std::string, std::string> keys[] = {
      {kTestPublicKey, kTestKeyBlob},
      {source + "/keys/development_public_key.pem", source + "/keys/development_public_key.blob"},
  };
  ScopedTempDir temp;
  for (const auto& [pem, expected_blob] : keys) {
    SCOPED_TRACE(pem);
    // Named after the expected blob so that the two keys get different output files in the shared
    // directory; with one name the second conversion would be refused as already existing.
    const std::string out = temp.Join(fs::path(expected_blob).filename().string());
    ToolResult result = RunTool({"keyblob", pem, out});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(ReadFileOrDie(out), ReadFileOrDie(expected_blob));
    EXPECT_NE(result.output.find("fingerprint: " + testing::FileKeyFingerprint(expected_blob)),
              std::string::npos)
        << result.output;

    // The same command once more: the output now exists, and keyblob must refuse it even though
    // the bytes would be the same.
    ToolResult again = RunTool({"keyblob", pem, out});
    EXPECT_EQ(again.exit_code, 1) << again.output;
    EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
  }
}

// Keys made by openssl itself, not by keygen (tests/data/openssl, "openssl genpkey" with the
// options named below): the blob must hold any key the bootstrap can take and refuse, with the
// reason, every other.
TEST(PublishToolTest, KeyblobTakesOnlyKeysTheBootstrapCanHold) {
  struct Case {
    // Also the start of the key files' names: "rsa4096" reads rsa4096_private_key.pem and
    // rsa4096_public_key.pem.
    const char* name;
    const char* refusal;  // null when the key is usable
  };
  const Case cases[] = {
      // rsa_keygen_pubexp:3: the exponent is one byte long and must be padded to the blob's three.
      {"exponent3", nullptr},
      {"rsa4096", "RSA-4096"},
      // rsa_keygen_pubexp:4294967297, 2^32 + 1, needs five bytes.
      {"exponent5bytes", "exponent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir temp;
    const std::string keys = std::string(VORNIX_TEST_DATA_DIR) + "/openssl/" + c.name;
    const std::string private_key = keys + "_private_key.pem";
    const std::string public_key = keys + "_public_key.pem";
    const std::string blob = temp.Join("key.blob");
    const std::string version = temp.Join("4");
    WriteVersionFiles(version);
    // The manifest comes first, so that a failing sign below can be put down to the key and not to
    // a missing manifest.
    ASSERT_EQ(RunTool({"manifest", version, "--sequence", "4", "--version", "1.0.0.0"}).exit_code,
              0);

    // Both commands run before either result is judged, because they must agree: a key that cannot
    // become a blob must not sign a version either.
    ToolResult keyblob = RunTool({"keyblob", public_key, blob});
    ToolResult sign = RunTool({"sign", version, "--private-key", private_key});
    if (c.refusal == nullptr) {
      ASSERT_EQ(keyblob.exit_code, 0) << keyblob.output;
      ASSERT_EQ(sign.exit_code, 0) << sign.output;
      // Verifies with the new blob, not the PEM, so the padded exponent has to read back as the
      // same key.
      ToolResult verify = RunTool({"verify", version, "--public-key", blob});
      EXPECT_EQ(verify.exit_code, 0) << verify.output;
      continue;
    }
    EXPECT_EQ(keyblob.exit_code, 1) << keyblob.output;
    EXPECT_NE(keyblob.output.find(c.refusal), std::string::npos) << keyblob.output;
    // A refused key leaves nothing behind, neither a blob here nor a signature below.
    EXPECT_FALSE(fs::exists(blob));
    EXPECT_EQ(sign.exit_code, 1) << sign.output;
    EXPECT_NE(sign.output.find(c.refusal), std::string::npos) << sign.output;
    EXPECT_FALSE(fs::exists(version + "/manifest.sig"));
  }
}

// One of the three output files exists and the other two are free. keygen must refuse the whole
// set, naming the file in the way and keeping its content, and must not leave a private key or a
// blob without its counterpart.
TEST(PublishToolTest, KeygenNeverOverwrites) {
  ScopedTempDir temp;
  WriteFileOrDie(temp.Join("public.pem"), "mine");
  ToolResult result = RunTool({"keygen", "--private-key", temp.Join("private.pem"), "--public-key",
                               temp.Join("public.pem"), "--blob", temp.Join("key.blob")});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("public.pem"), std::string::npos) << result.output;
  EXPECT_EQ(ReadFileOrDie(temp.Join("public.pem")), "mine");
  EXPECT_FALSE(fs::exists(temp.Join("private.pem")));
  EXPECT_FALSE(fs::exists(temp.Join("key.blob")));
}

// PKCS #1 v1.5 signatures are deterministic: every platform's tool must write the bytes that
// OpenSSL writes for the same key and manifest (tests/data/signing, made with "openssl dgst
// -sha256 -sign"), for a key OpenSSL made and for one the Windows tool's keygen made.
// The version and the keys lie below a folder named with a non-ASCII letter, as a publisher's
// profile folder may be: the Windows tool must take it from its wide command line. The test's own
// file helpers name files in the ANSI code page on Windows, so the version is staged under an
// ASCII name and moved, and its files are read through the library.
TEST(PublishToolTest, EveryPlatformWritesTheSameManifestAndSignature) {
  ScopedTempDir temp;
  // The literal is split because a hex escape takes every hex digit that follows it: joined up,
  // "\xa9d" would swallow the "d" of "diteur".
  const std::string folder = temp.Join(
      "\xc3\xa9"
      "diteur");
  const std::string version = JoinPath(folder, "9");
  WriteVersionFiles(temp.Join("staging/9"));
  // A path built from char8_t text is read as UTF-8 on every platform, whereas one built from a
  // std::string goes through the ANSI code page on Windows.
  auto utf8_path = [](const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
  };
  // Renames the parent folder, so staging/9 becomes <folder>/9 and the version keeps the directory
  // name that --sequence 9 must match.
  fs::rename(utf8_path(temp.Join("staging")), utf8_path(folder));
  // Reads at most 1 MiB. It uses EXPECT because a failing ASSERT returns without a value, which a
  // lambda returning a string cannot do; a failed read is recorded and the comparison goes on with
  // whatever bytes there are.
  auto read = [](const std::string& path) {
    ByteBuffer bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes, 1 << 20)) << path;
    return std::string(bytes.begin(), bytes.end());
  };
  ToolResult manifest = RunTool({"manifest", version, "--sequence", "9", "--version", "3.1.4.1"});
  ASSERT_EQ(manifest.exit_code, 0) << manifest.output;
  const std::string data = std::string(VORNIX_TEST_DATA_DIR) + "/";
  // Stops the test on a difference: the signatures compared below are made over exactly these
  // bytes, so with another manifest they could not match.
  ASSERT_EQ(read(JoinPath(version, "manifest.txt")), read(data + "signing/manifest.txt"));
  for (const std::string key : {"test", "windows_keygen"}) {
    SCOPED_TRACE(key);
    const std::string private_key = JoinPath(folder, key + ".pem");
    const std::string pem = read(data + key + "_private_key.pem");
    // The private key is copied into the non-ASCII folder so that --private-key is tested with
    // such a path as well as the version directory.
    ASSERT_TRUE(WriteNewFile(private_key, ByteBuffer(pem.begin(), pem.end())));
    // The second round signs the same version again, so sign must replace the manifest.sig left by
    // the first key; the comparison below would otherwise find the old signature.
    ToolResult sign = RunTool({"sign", version, "--private-key", private_key});
    ASSERT_EQ(sign.exit_code, 0) << sign.output;
    EXPECT_EQ(read(JoinPath(version, "manifest.sig")),
              read(data + "signing/" + key + "_private_key.manifest.sig"));
    ToolResult verify =
        RunTool({"verify", version, "--public-key", data + key + "_public_key.pem"});
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
  }
}

// The launcher of a version is judged by the bootstrap of the platform its own bytes name: a
// Windows image needs no execute bit on either platform, a Linux program is judged by the kernel
// where the tool runs on Linux, and a file of neither form starts nowhere.
TEST(PublishToolTest, LauncherIsJudgedByItsOwnPlatformsBootstrap) {
  struct Case {
    const char* name;
    std::string bytes;
    bool executable;
    const char* warning;  // null when neither command warns
    bool linux_only;      // the warning needs the kernel's judgement
  };
  // The Windows images give their length explicitly because they contain zero bytes. Built from
  // the bare literal, the string would end at the first zero and hold just "MZ\x90", three bytes
  // instead of eight or four.
  const Case cases[] = {
      {"Windows image", std::string("MZ\x90\0\3\0\0\0", 8) + "PE image", false, nullptr, false},
      {"Windows image, executable", std::string("MZ\x90\0", 4), true, nullptr, false},
      {"Linux script", "#!/bin/sh\nexit 0\n", true, nullptr, false},
      {"Linux script without its execute bit", "#!/bin/sh\nexit 0\n", false,
       "launcher.exe: not executable by this user", true},
      {"neither", "echo started\n", true,
       "launcher.exe: neither a Windows program image (MZ) nor a #! script or ELF program, so no "
       "platform's bootstrap will start it\n  Ship a program image for a Windows version",
       false},
      {"empty", "", true, "launcher.exe: neither a Windows program image", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir temp;
    const std::string version = temp.Join("4");
    WriteVersionFiles(version);
    fs::remove(version + "/launcher.exe");
    WriteFileOrDie(version + "/launcher.exe", c.bytes);
    // Set after the write, since a file with only owner_read could not be opened for writing by an
    // ordinary user.
    fs::permissions(version + "/launcher.exe",
                    c.executable ? fs::perms::owner_all : fs::perms::owner_read);
    // For the script without its execute bit this is true on Linux and false elsewhere. Where it
    // is false, the loop below demands that the word "warning" does not appear at all, so an
    // unexpected warning fails the case too.
    const bool warns = c.warning != nullptr && (!c.linux_only || OnLinux());
    ToolResult manifest = RunTool({"manifest", version, "--sequence", "4", "--version", "1.0.0.0"});
    ASSERT_EQ(manifest.exit_code, 0) << manifest.output;
    ASSERT_EQ(RunTool({"sign", version, "--private-key", kTestPrivateKey}).exit_code, 0);
    ToolResult verify = RunTool({"verify", version, "--public-key", kTestKeyBlob});
    // Even a launcher that no platform would start, such as the empty one, passes verify: the
    // judgement is advice to the publisher and leaves the exit code alone.
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    // manifest and verify must give the same judgement, so the publisher hears of a bad launcher
    // both when making a version and when checking it.
    for (const ToolResult* result : {&manifest, &verify}) {
      if (warns) {
        EXPECT_NE(result->output.find(c.warning), std::string::npos) << result->output;
      } else {
        EXPECT_EQ(result->output.find("warning"), std::string::npos) << result->output;
      }
    }
  }
}

// Each case starts from a fresh, valid version in a directory named 3 and spoils one thing, either
// a file through damage or the command line through options. The message must name the cause, and
// no manifest may be left behind.
TEST(PublishToolTest, ManifestRefusesAndWritesNothing) {
  struct Case {
    const char* name;
    // Changes the version directory before the tool runs. It may throw SkippedCase; cases about
    // options leave it empty.
    std::function<void(const std::string& directory)> damage;
    std::vector<std::string> options;
    const char* expected;  // what the message must name
  };
  // Sequence 3 matches the directory's name, so a case using these options can fail only because
  // of its files.
  const std::vector<std::string> kGood = {"--sequence", "3", "--version", "1.0.0.0"};
  const Case cases[] = {
      {"space in a name", [](const std::string& d) { WriteFileOrDie(d + "/my file.txt", "x"); },
       kGood, "my file.txt"},
      {"device name",
       [](const std::string& d) {
         if (!OnLinux()) throw SkippedCase{"Windows keeps device names from being file names"};
         WriteFileOrDie(d + "/data/CON.txt", "x");
       },
       kGood, "data/CON.txt"},
      {"non-ASCII name",
       // Made through the library, which takes WTF-8 names on Windows too.
       [](const std::string& d) { ASSERT_TRUE(WriteNewFile(d + "/caf\xc3\xa9.txt", {'x'})); },
       kGood, "caf\\xc3\\xa9.txt"},
      {"case clash",
       [](const std::string& d) {
         SkipWhereNamesIgnoreCase();
         WriteFileOrDie(d + "/Updater.exe", "x");
       },
       kGood, "\"Updater.exe\" and \"updater.exe\" differ only in letter case"},
      {"file against directory",
       [](const std::string& d) {
         SkipWhereNamesIgnoreCase();
         WriteFileOrDie(d + "/Resources", "x");
       },
       kGood, "differ only in letter case"},
      {"symbolic link",
       [](const std::string& d) { MakeLinkOrSkip("launcher.exe", d + "/link.exe"); }, kGood,
       "\"link.exe\" is a symbolic link"},
      {"directory link", [](const std::string& d) { MakeLinkOrSkip("resources", d + "/res"); },
       kGood, "\"res\" is a symbolic link"},
      {"FIFO",
       [](const std::string& d) {
         if (!testing::MakeFifo(d + "/pipe")) throw SkippedCase{"Windows has no FIFO"};
       },
       kGood, "\"pipe\" is a FIFO"},
      {"missing required file", [](const std::string& d) { fs::remove(d + "/updater.exe"); }, kGood,
       "required file \"updater.exe\" is missing"},
      {"required file in the wrong case",
       [](const std::string& d) {
         SkipWhereNamesIgnoreCase();
         // Every byte of the launcher is still there under a name that differs in one capital. The
         // message has to point at that name instead of just reporting a missing file.
         fs::rename(d + "/launcher.exe", d + "/Launcher.exe");
       },
       kGood, "there is \"Launcher.exe\""},
      {"too many files",
       [](const std::string& d) {
         MakeDirectories(d + "/many");
         // Together with the seven files of WriteVersionFiles this makes 10007, and the refusal
         // must mention 10000. The files are empty to keep the set-up cheap.
         for (int i = 0; i < 10000; ++i) WriteFileOrDie(d + "/many/" + std::to_string(i), "");
       },
       kGood, "10000"},
      {"sequence with a leading zero",
       [](const std::string&) {},
       {"--sequence", "03", "--version", "1.0.0.0"},
       "--sequence \"03\""},
      {"sequence 0",
       [](const std::string&) {},
       {"--sequence", "0", "--version", "1.0.0.0"},
       "sequence"},
      {"version of three parts",
       [](const std::string&) {},
       {"--sequence", "3", "--version", "1.2.3"},
       "version"},
      {"version part too large",
       [](const std::string&) {},
       {"--sequence", "3", "--version", "1.65536.0.0"},
       "version"},
      {"min-bootstrap 2",
       [](const std::string&) {},
       {"--sequence", "3", "--version", "1.0.0.0", "--min-bootstrap", "2"},
       "min_bootstrap"},
      {"sequence other than the directory's name",
       [](const std::string&) {},
       {"--sequence", "2", "--version", "1.0.0.0"},
       "--sequence 2 differs from the directory's name 3: the bootstrap runs a version only from "
       "versions/<its sequence>; give --sequence 3, or rename the directory to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir temp;
    const std::string version = temp.Join("3");
    WriteVersionFiles(version);
    if (!DamageOrNoteSkip(c.name, c.damage, version)) continue;
    std::vector<std::string> args = {"manifest", version};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult result = RunTool(args);
    // Option values that are refused, such as "03" or a version of three parts, end with 1 like
    // the bad files do; UsageErrorsAndHelp shows the 2 kept for a command line that is incomplete
    // or unknown.
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(version + "/manifest.txt"));
  }
}

// Signs an intact version first and spoils it afterwards, so the manifest describes the state
// before the damage. The intact case is the control: if it fails, the other results say little.
TEST(PublishToolTest, VerifySaysWhatIsWrong) {
  struct Case {
    const char* name;
    std::function<void(const std::string& directory)> damage;
    std::vector<std::string> extra;
    // 0 means verified, possibly with a warning, as for an unlisted file or a lost execute bit; 1
    // means the version was refused; 2 means an option could not be read, such as --sequence six.
    int exit_code;
    const char* expected;
  };
  const Case cases[] = {
      {"intact", [](const std::string&) {}, {}, 0, "verified"},
      {"unlisted file",
       [](const std::string& d) { WriteFileOrDie(d + "/extra.txt", "x"); },
       {},
       0,
       "\"extra.txt\" is not listed"},
      {"resized file",
       [](const std::string& d) { WriteFileOrDie(d + "/updater.exe", "updater!"); },
       {},
       1,
       "updater.exe"},
      {"missing file",
       [](const std::string& d) { fs::remove(d + "/data/empty.bin"); },
       {},
       1,
       "empty.bin"},
      {"file replaced by a link",
       [](const std::string& d) {
         // The link leads to the launcher's own bytes, so size and digest would still match when
         // read through it, and the refusal must come from its being a link. The unlisted
         // launcher.copy cannot explain exit code 1, since an unlisted file by itself gives 0.
         fs::rename(d + "/launcher.exe", d + "/launcher.copy");
         MakeLinkOrSkip("launcher.copy", d + "/launcher.exe");
       },
       {},
       1,
       "launcher.exe"},
      {"manifest changed",
       [](const std::string& d) {
         std::string text = ReadFileOrDie(d + "/manifest.txt");
         fs::remove(d + "/manifest.txt");
         // Adds one empty line at the end. The listed files are untouched, but the signature
         // covers the manifest's exact bytes and no longer fits.
         WriteFileOrDie(d + "/manifest.txt", text + "\n");
       },
       {},
       1,
       "refused"},
      {"launcher lost its execute bit",
       [](const std::string& d) {
         if (!OnLinux()) throw SkippedCase{"Windows files carry no execute bit"};
         // Leaves the file readable, so its size and digest can still be checked and the execute
         // bit is all that is missing.
         fs::permissions(d + "/launcher.exe", fs::perms::owner_read);
       },
       {},
       0,
       "launcher.exe: not executable by this user\n  The manifest cannot carry file modes"},
      {"other sequence", [](const std::string&) {}, {"--sequence", "6"}, 1, "6"},
      {"sequence not a number", [](const std::string&) {}, {"--sequence", "six"}, 2, "six"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir temp;
    const std::string version = temp.Join("5");
    WriteVersionFiles(version);
    ASSERT_EQ(RunTool({"manifest", version, "--sequence", "5", "--version", "1.0.0.0"}).exit_code,
              0);
    ASSERT_EQ(RunTool({"sign", version, "--private-key", kTestPrivateKey}).exit_code, 0);
    if (!DamageOrNoteSkip(c.name, c.damage, version)) continue;
    // Without --sequence among the extras, verify works from the directory's name, 5; the "other
    // sequence" case asks for 6 and must be refused although the version itself is intact.
    std::vector<std::string> args = {"verify", version, "--public-key", kTestKeyBlob};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
  }
}

TEST(PublishToolTest, SignRefusesAManifestTheBootstrapWouldRefuse) {
  ScopedTempDir temp;
  // The directory is still empty, so the key is fine and the manifest is what is missing. The
  // message must give the command to run next, with the caller's own path filled in.
  ToolResult missing = RunTool({"sign", temp.path(), "--private-key", kTestPrivateKey});
  EXPECT_EQ(missing.exit_code, 1) << missing.output;
  EXPECT_NE(missing.output.find("does not exist: write it first with \"vornix-publish manifest " +
                                temp.path() + " --sequence N --version A.B.C.D\""),
            std::string::npos)
      << missing.output;

  // A refusal shows the path as it was given, on Windows with its backslashes.
  const std::string absent = temp.Join("absent.pem");
  // The manifest is still missing as well, yet the refusal must name the key file.
  ToolResult no_key = RunTool({"sign", temp.path(), "--private-key", absent});
  EXPECT_EQ(no_key.exit_code, 1) << no_key.output;
  EXPECT_NE(no_key.output.find("\"" + absent + "\" does not exist"), std::string::npos)
      << no_key.output;

  // The header line ends in CR LF, where the manifest command writes a bare LF, and none of the
  // other lines follow. sign has to check the text before signing it, not just sign whatever bytes
  // it finds.
  WriteFileOrDie(temp.Join("manifest.txt"), "VORNIX-UPDATE-1\r\n");
  ToolResult result = RunTool({"sign", temp.path(), "--private-key", kTestPrivateKey});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_FALSE(fs::exists(temp.Join("manifest.sig")));
}

// Fixes the exit codes of the command line itself: 0 when help is asked for, 2 when the arguments
// cannot be used, including a run with none at all.
TEST(PublishToolTest, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* expected;
  };
  // Paths such as /nonexistent and /x need not exist: these lines must be refused with 2 for their
  // arguments, before the directory matters. The verify case uses /tmp because that name is not a
  // number, so no sequence can be taken from it and the tool has to ask for one.
  const Case cases[] = {
      {{}, 2, "usage: vornix-publish <command>"},
      {{"--help"}, 0, "usage: vornix-publish <command>"},
      {{"publish"}, 2, "unknown command"},
      {{"keygen", "--help"}, 0, "usage: vornix-publish keygen"},
      {{"keyblob", "--help"}, 0, "usage: vornix-publish keyblob"},
      {{"manifest", "--help"}, 0, "usage: vornix-publish manifest"},
      {{"sign", "--help"}, 0, "usage: vornix-publish sign"},
      {{"verify", "--help"}, 0, "usage: vornix-publish verify"},
      {{"manifest", "/nonexistent", "--version", "1.0.0.0"}, 2, "--sequence is required"},
      {{"manifest", "/x", "--sequence", "1", "--version", "1.0.0.0", "--colour", "red"},
       2,
       "unknown option --colour"},
      {{"manifest", "/x", "--sequence"}, 2, "needs a value"},
      {{"keyblob", "only-one"}, 2, "needs PUBLIC_PEM and OUT_BLOB"},
      {{"verify", "/tmp", "--public-key", "k"}, 2, "give --sequence"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    // The cases have no names, so the joined arguments identify a failing one; the run without
    // arguments shows as an empty trace.
    SCOPED_TRACE(joined);
    ToolResult result = RunTool(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace vornix
