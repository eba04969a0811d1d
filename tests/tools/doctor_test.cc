// Runs the real vornix-doctor on real install trees: its words, its JSON and its exit code are
// its interface, and it must leave the install exactly as it found it. The same trees on both
// platforms; tools/windows/doctor_test.cc adds the ways a Windows install breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_io.h"
#include "fs/path.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "publisher/key_blob.h"
#include "state/state_record.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/launcher_install.h"
#include "support/lock_holder.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/signing.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "sync/state_lock.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::MakeDirectories;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::StateFileBytes;
using testing::WriteFileOrDie;

// The public half of the key that signs the fixtures. Install::Run passes this blob to the doctor,
// without which version 2 would be judged by the embedded key and refused.
const std::string kTestKeyBlob = std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.blob";
const std::string kTestKeyPem = std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.pem";
// Signs manifests with a working key that the doctor is not given, so such a signature is well
// formed and fails only because of whose it is.
const std::string kOtherPrivateKey =
    std::string(VORNIX_SOURCE_DIR) + "/keys/development_private_key.pem";

using DoctorResult = testing::CapturedResult;

// Deriving from CaptureOptions lets RunDoctor hand the whole object on to RunCapturingOutput,
// which sees the base part; program is used up in RunDoctor itself.
struct RunOptions : testing::CaptureOptions {
  std::string program;  // vornix-doctor in the build's bin/ by default
};

// A program of the build, with the system's executable suffix.
std::string Built(const std::string& name) {
  return JoinPath(testing::BinDir(), name + platform::ExecutableSuffix());
}

// The report's text with Windows separators read as "/", so that one expectation such as
// "versions/2/manifest.txt: missing" holds on both platforms; on Linux a backslash is a file-name
// byte and stays.
std::string Slashed(std::string text) {
  if (platform::PathSeparator() == '\\') std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// An empty options.program selects the doctor in the build's bin/. Nothing is added to args, so
// tests that need a run without --public-key or without a root call this directly instead of
// Install::Run.
DoctorResult RunDoctor(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> argv = {options.program.empty() ? Built("vornix-doctor")
                                                           : options.program};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunCapturingOutput(argv, options);
}

json ParseJson(const DoctorResult& result) {
  // With exceptions off, text that is not JSON gives a discarded value. The EXPECT below prints
  // the raw output but returns to the caller, so a test that must not go on has to ask
  // is_discarded() itself.
  json document = json::parse(result.output, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(document.is_discarded()) << result.output;
  return document;
}

void SetMode(const std::string& path, fs::perms mode) {
  std::error_code error;
  fs::permissions(path, mode, error);
  // A failed ASSERT leaves only this helper, not the test that called it. The caller sees it
  // through HasFatalFailure().
  ASSERT_FALSE(error) << path << ": " << error.message();
}

void MakeExecutable(const std::string& path) { SetMode(path, fs::perms(0755)); }

// Skips the case where the system can make no symbolic link (Wine).
void MakeSymlink(const std::string& target, const std::string& link) {
  // GTEST_SKIP, like ASSERT, returns from this helper alone. The test body has to ask IsSkipped()
  // before it goes on, as DoctorFaultTest does.
  if (!testing::MakeSymbolicLink(target, link)) {
    GTEST_SKIP() << "no symbolic link can be made here; the refusal is tested through the seam";
  }
}

// Skips the case where permission bits keep no program from starting (Windows, where
// tools/windows/doctor_test.cc has launchers that are no program image instead).
void MakeNotExecutable(const std::string& path) {
  if (platform::PathSeparator() == '\\') {
    GTEST_SKIP() << "permission bits keep no program from starting on Windows";
  }
  // No execute bit is left for anyone, which matters when the tests run as root: root may start a
  // file as soon as one of the three bits is set.
  SetMode(path, fs::perms(0644));
}

// A healthy install: the baseline, a signed version 2 that is current, version 1 as previous,
// and both state files holding that record. Every launcher can be started.
class Install {
 public:
  Install() {
    // The root as the bootstrap would report it, and as the doctor resolves a root it is given.
    EXPECT_TRUE(platform::FullPath(temp_.path(), root_)) << temp_.path();
    // Every launcher is the test launcher, a program that either system starts.
    const std::string launcher = ReadFileOrDie(testing::TestLauncherPath());
    // The baseline is written first and its launcher replaced afterwards. That order works for
    // version 1, where the tests expect a missing file to be noticed; version 2 has a manifest and
    // needs the other order.
    testing::WriteBaseline(root_);
    WriteFileOrDie(Path("versions/1/launcher.exe"), launcher);
    MakeExecutable(Path("versions/1/launcher.exe"));
    testing::VersionFiles files = testing::RequiredVersionFiles(2);
    // The real launcher goes into the map before WriteSignedVersion, because the manifest lists
    // each file's size and digest. Swapping the launcher on disk afterwards would make version 2
    // fail verification.
    files["launcher.exe"] = launcher;
    testing::WriteSignedVersion(root_, 2, files);
    MakeExecutable(Path("versions/2/launcher.exe"));
    // The fields not set here keep their defaults. Current equals highest and nothing is pending
    // or bad, so a start from this record hands off to version 2 without recovery or rollback.
    record.current = 2;
    record.previous = 1;
    record.highest = 2;
    WriteState(record);
  }

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const {
    return JoinPath(root_, platform::EntryPathOnDisk(relative));
  }

  // Both copies get the same record, so it makes no difference which one the doctor accepts. A
  // case that needs them to differ writes one of the files itself, as state_txt_invariant does.
  void WriteState(const StateRecord& state) {
    WriteFileOrDie(Path("state.txt"), StateFileBytes(state));
    WriteFileOrDie(Path("state.bak"), StateFileBytes(state));
  }
  void Remove(const std::string& relative) {
    std::error_code error;
    // fs::remove returns false without an error when there was nothing to remove. Asserting on it
    // keeps a mistyped path from leaving the install healthy and the case testing nothing.
    ASSERT_TRUE(fs::remove(Path(relative), error)) << relative << ": " << error.message();
  }
  // Re-signs versions/2/manifest.txt after it was edited.
  void SignManifest(const std::string& private_key = testing::TestPrivateKeyPath()) {
    const std::string text = ReadFileOrDie(Path("versions/2/manifest.txt"));
    // The signature covers the exact bytes now on disk, so this has to come after the last edit of
    // the manifest. An edit without it is refused for its signature before the edit itself can
    // show.
    const ByteBuffer signature =
        testing::SignBytes(ByteBuffer(text.begin(), text.end()), private_key);
    WriteFileOrDie(Path("versions/2/manifest.sig"),
                   std::string(signature.begin(), signature.end()));
  }

  DoctorResult Run(std::vector<std::string> args = {}, const RunOptions& options = {}) const {
    // The key goes to the front and the root to the end, so {"--json"} becomes --public-key <blob>
    // --json <root>.
    args.insert(args.begin(), {"--public-key", kTestKeyBlob});
    args.push_back(root_);
    return RunDoctor(args, options);
  }

  // The doctor on this root, judging the command line the bootstrap would be started with.
  DoctorResult RunWithBootstrapArguments(const std::vector<std::string>& bootstrap_arguments,
                                         std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {"--public-key", kTestKeyBlob});
    args.push_back(root_);
    // What follows "--" is the bootstrap's command line. The separator is added even for an empty
    // list: that means "started with no argument", which the doctor judges, while Run without "--"
    // gives it no command line to judge.
    args.push_back("--");
    args.insert(args.end(), bootstrap_arguments.begin(), bootstrap_arguments.end());
    return RunDoctor(args);
  }

  // What the constructor saved. WriteState writes its argument and does not update this member, so
  // after a case has written another record the two differ.
  StateRecord record;

 private:
  ScopedTempDir temp_;
  std::string root_;
};

// Everything about every path below root that a write, rename or removal would change: which
// file it is and when it was last written, its permissions and its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> snapshot;
  std::error_code error;
  // The error_code forms do not throw: a failed start or step turns the iterator into the end and
  // leaves the error set. The last call before the loop ends is always one of these two, so the
  // check after it sees their error, not one from the calls inside the body.
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    // symlink_status looks at the link itself. Following it would record the target's mode and
    // contents and miss a link that was replaced by a copy of its target.
    const fs::file_status status = fs::symlink_status(path, error);
    std::string entry = std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (fs::is_symlink(status)) {
      entry += "link " + fs::read_symlink(path, error).string();
    } else if (fs::is_directory(status)) {
      entry += "directory";
    } else if (fs::is_regular_file(status)) {
      // Equal bytes are not enough: a file rewritten with the same contents gets a new write time,
      // and one replaced by a rename gets another file index, and either must count as a change.
      entry += testing::FileIdentity(path);
      // A file its owner may not read is compared by mode and identity alone.
      if ((status.permissions() & fs::perms::owner_read) != fs::perms::none) {
        entry += " " + ReadFileOrDie(path);
      }
    }
    // Keyed by path, so an added or a removed file makes two snapshots unequal just as a changed
    // entry does.
    snapshot[path] = entry;
  }
  EXPECT_FALSE(error) << error.message();
  return snapshot;
}

// One way to harm a healthy Install and what both forms of the report must then say. A row is
// independent of the others, since the test builds a new install for each.
struct FaultCase {
  const char* name;
  std::function<void(Install&)> damage;
  // The exit code foretold for the bootstrap, which is also the doctor's own: 0 when some version
  // would be started, even after recovery or a rollback, and 1 when none would.
  int exit_code;
  const char* plan;
  const char* text;          // a phrase the text report must hold
  // A JSON pointer whose numbers are array positions, not version numbers: /versions/0 is the
  // current version and /versions/1 the previous one.
  const char* json_pointer;  // where the JSON report carries the same reason
  // Compared only where the pointer leads to a string. A row that points at a number, such as
  // /decision/second_launch/sequence, leaves this empty and checks only that the value is there.
  const char* json_text;     // what that reason must hold
};

// Five of the six parameters have the same type, so the compiler does not notice two that are
// swapped. Record(2, 1, 2, 0, 2, 1) reads: current 2, previous 1, pending 2, nothing bad, highest
// 2, one attempt.
StateRecord Record(uint64_t current, uint64_t previous, uint64_t pending, uint64_t bad,
                   uint64_t highest, uint32_t attempts) {
  StateRecord record;
  record.current = current;
  record.previous = previous;
  record.pending = pending;
  record.bad = bad;
  record.highest = highest;
  record.attempts = attempts;
  return record;
}

// Changes one digit of a state file's checksum, keeping its length.
void FlipChecksumDigit(const std::string& path) {
  std::string content = ReadFileOrDie(path);
  const size_t at = content.find("checksum=");
  ASSERT_NE(at, std::string::npos) << path;
  // 9 is the length of "checksum=", so this is the first digit of the value.
  char& digit = content[at + 9];
  // A 0 becomes 1 and anything else becomes 0, so the digit changes whatever it was.
  digit = digit == '0' ? '1' : '0';
  WriteFileOrDie(path, content);
}

// Replaces the first occurrence only and fails when there is none, so a change of the file format
// cannot quietly turn a case into a test of a healthy install. Checksums and signatures are left
// as they were; the caller renews them where the case needs it.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string content = ReadFileOrDie(path);
  const size_t at = content.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << path;
  content.replace(at, from.size(), to);
  WriteFileOrDie(path, content);
}

// Each row starts from version 2 as current and version 1 as previous. An exit code of 0 beside
// real damage means that a fallback worked: state.bak, the scan of the versions, or the rollback
// to version 1.
const FaultCase kFaultCases[] = {
    {"healthy", [](Install&) {}, 0, "launch_current", "passes verification",
     "/decision/first_launch/launcher", "versions/2/launcher.exe"},
    // state.txt: recovery takes state.bak, which names version 2.
    {"state_txt_missing", [](Install& i) { i.Remove("state.txt"); }, 0, "launch_current",
     "state.txt: refused: ", "/state_files/state.txt/reasons/0", "state.txt: missing"},
    {"state_txt_symlink",
     [](Install& i) {
       i.Remove("state.txt");
       // The link leads to a state file that would be accepted, so the refusal can only come from
       // its being a link.
       MakeSymlink("state.bak", i.Path("state.txt"));
     },
     0, "launch_current", "state.txt: a symbolic link", "/state_files/state.txt/reasons/0",
     "a symbolic link"},
    {"state_txt_directory",
     [](Install& i) {
       i.Remove("state.txt");
       // Reading goes on as when state.txt is missing, because state.bak is still good. What
       // differs is the save that recovery ends with: it cannot put a file where a directory
       // stands, hence exit 1 here and 0 there.
       MakeDirectories(i.Path("state.txt"));
     },
     1, "save_fails", "state.txt: a directory, where the save puts a file",
     "/saves/recovery/reasons/0", "state.txt: a directory"},
    {"state_txt_too_large",
     [](Install& i) { WriteFileOrDie(i.Path("state.txt"), std::string(2049, 'x')); }, 0,
     "launch_current", "larger than 2048 bytes", "/state_files/state.txt/reasons/0",
     "larger than 2048 bytes"},
    {"state_txt_malformed_line",
     [](Install& i) { ReplaceInFile(i.Path("state.txt"), "previous=1\n", "previous=01\n"); }, 0,
     "launch_current", "line 3 (previous) is malformed", "/state_files/state.txt/reasons/0",
     "line 3 (previous) is malformed"},
    {"state_txt_invariant",
     [](Install& i) {
       // StateFileBytes makes the form and the checksum right for this record. Only the relation
       // between its fields is broken: previous is 3 while highest is 2.
       WriteFileOrDie(i.Path("state.txt"), StateFileBytes(Record(2, 3, 0, 0, 2, 0)));
     },
     0, "launch_current", "previous is greater than highest", "/state_files/state.txt/reasons/0",
     "previous is greater than highest"},
    {"state_txt_checksum", [](Install& i) { FlipChecksumDigit(i.Path("state.txt")); }, 0,
     "launch_current", "state.txt: checksum does not match", "/state_files/state.txt/reasons/0",
     "checksum does not match"},
    // state.bak matters once state.txt is refused too: the defaults, with highest raised by the
    // scan, make the baseline current.
    {"both_state_files_damaged",
     [](Install& i) {
       i.Remove("state.txt");
       // The limit is 2 attempts. The checksum line stays as it was for attempts=0, and the reason
       // expected first is still the range of the field, not the checksum.
       ReplaceInFile(i.Path("state.bak"), "attempts=0", "attempts=3");
     },
     0, "launch_current",
     "The record it would save: current=1 previous=0 pending=0 bad=0 highest=2 attempts=0",
     "/state_files/state.bak/reasons/0", "attempts is greater than 2"},
    {"state_bak_checksum",
     [](Install& i) {
       i.Remove("state.txt");
       FlipChecksumDigit(i.Path("state.bak"));
     },
     0, "launch_current", "The highest version the scan accepts: 2",
     "/state_files/state.bak/reasons/0", "state.bak: checksum does not match"},
    {"baseline_file_missing",
     [](Install& i) {
       // With state.txt gone the doctor has to go through recovery, which asks for a complete
       // baseline. state.bak is still good here, and the plan is no_state all the same.
       i.Remove("state.txt");
       i.Remove("versions/1/updater.exe");
     },
     1, "no_state", "baseline file versions/1/updater.exe is missing", "/recovery/reasons/0",
     "versions/1/updater.exe is missing"},
    // Version 2 refused: the bootstrap rolls back to version 1.
    {"manifest_missing", [](Install& i) { i.Remove("versions/2/manifest.txt"); }, 0, "roll_back",
     "versions/2/manifest.txt: missing", "/versions/0/reasons/0", "manifest.txt: missing"},
    {"signature_missing", [](Install& i) { i.Remove("versions/2/manifest.sig"); }, 0, "roll_back",
     "versions/2/manifest.sig: missing", "/versions/0/reasons/0", "manifest.sig: missing"},
    {"signature_short",
     [](Install& i) {
       std::string signature = ReadFileOrDie(i.Path("versions/2/manifest.sig"));
       // 256 bytes become 255. The next row adds one byte instead and expects another message,
       // that of the size limit on reading the file.
       signature.pop_back();
       WriteFileOrDie(i.Path("versions/2/manifest.sig"), signature);
     },
     0, "roll_back", "manifest.sig is 255 bytes", "/versions/0/reasons/0", "255 bytes"},
    {"signature_long",
     [](Install& i) {
       WriteFileOrDie(i.Path("versions/2/manifest.sig"),
                      ReadFileOrDie(i.Path("versions/2/manifest.sig")) + "x");
     },
     0, "roll_back", "manifest.sig: larger than 256 bytes", "/versions/0/reasons/0",
     "larger than 256 bytes"},
    {"signature_other_key", [](Install& i) { i.SignManifest(kOtherPrivateKey); }, 0, "roll_back",
     "the signature does not verify with the public key", "/versions/0/reasons/0",
     "does not verify"},
    {"manifest_path_rule",
     [](Install& i) {
       ReplaceInFile(i.Path("versions/2/manifest.txt"), "file=updater.exe", "file=upd ater.exe");
       i.SignManifest();
     },
     0, "roll_back", "line 10", "/versions/0/reasons/0", "line 10"},
    {"manifest_sequence_mismatch",
     [](Install& i) {
       // The manifest stays well formed and is signed again, but it now says 3 inside the
       // directory of version 2. The two numbers must agree, or one signed version could stand in
       // for another.
       ReplaceInFile(i.Path("versions/2/manifest.txt"), "sequence=2\n", "sequence=3\n");
       i.SignManifest();
     },
     0, "roll_back", "manifest names sequence 3, not 2", "/versions/0/reasons/0",
     "manifest names sequence 3, not 2"},
    {"listed_file_missing", [](Install& i) { i.Remove("versions/2/updater.exe"); }, 0, "roll_back",
     "versions/2/updater.exe: missing", "/versions/0/reasons/0", "updater.exe: missing"},
    {"listed_file_symlink",
     [](Install& i) {
       const std::string copy = i.Path("updater-copy.exe");
       // The copy has the listed file's exact bytes, so size and digest would match if the link
       // were followed. The link itself is the only fault.
       WriteFileOrDie(copy, ReadFileOrDie(i.Path("versions/2/updater.exe")));
       i.Remove("versions/2/updater.exe");
       MakeSymlink(copy, i.Path("versions/2/updater.exe"));
     },
     0, "roll_back", "versions/2/updater.exe: a symbolic link", "/versions/0/reasons/0",
     "a symbolic link"},
    {"listed_file_size",
     [](Install& i) {
       // One byte more than the manifest lists, which the size shows. The next row keeps the
       // length to reach the digest check.
       WriteFileOrDie(i.Path("versions/2/resources/app.asar"),
                      ReadFileOrDie(i.Path("versions/2/resources/app.asar")) + "!");
     },
     0, "roll_back", "resources/app.asar: size is", "/versions/0/reasons/0", "expected"},
    {"listed_file_digest",
     [](Install& i) {
       std::string content = ReadFileOrDie(i.Path("versions/2/vornix.tarnwick.exe"));
       // Flipping the lowest bit always changes the byte and keeps the file's length, so the size
       // still agrees and only the digest can tell.
       content[0] = static_cast<char>(content[0] ^ 1);
       WriteFileOrDie(i.Path("versions/2/vornix.tarnwick.exe"), content);
     },
     0, "roll_back", "vornix.tarnwick.exe: digest does not match", "/versions/0/reasons/0",
     "digest does not match"},
    // The launcher of version 2 cannot start: the second attempt rolls back to version 1.
    {"launcher_not_executable",
     [](Install& i) { MakeNotExecutable(i.Path("versions/2/launcher.exe")); }, 0, "launch_current",
     "not executable by this user", "/decision/second_launch/sequence", ""},
    {"launcher_not_executable_no_previous",
     [](Install& i) {
       MakeNotExecutable(i.Path("versions/2/launcher.exe"));
       // previous=0 means that there is no version to go back to. The plan remains launch_current
       // because version 2 still verifies, but its launcher cannot start and no second launch is
       // left, so the exit code is 1 where the row before has 0.
       i.WriteState(Record(2, 0, 0, 0, 2, 0));
     },
     1, "launch_current", "No previous version is recorded", "/decision/first_launch/reasons/0",
     "not executable by this user"},
    {"current_fails_no_previous",
     [](Install& i) {
       i.Remove("versions/2/manifest.sig");
       // The damage is that of signature_missing, which rolls back and exits 0. Without a previous
       // version it leaves nothing to run.
       i.WriteState(Record(2, 0, 0, 0, 2, 0));
     },
     1, "no_runnable_version", "no previous version is recorded", "/versions/0/reasons/0",
     "manifest.sig: missing"},
    {"current_and_previous_fail",
     [](Install& i) {
       i.Remove("versions/2/manifest.sig");
       // Version 1 has to fail as well, or the bootstrap would roll back to it. Its reason is
       // expected at /versions/1, the second place in the list.
       i.Remove("versions/1/vornix.tarnwick.exe");
     },
     1, "no_runnable_version", "both fail verification", "/versions/1/reasons/0",
     "vornix.tarnwick.exe is missing"},
};

class DoctorFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DoctorFaultTest, NamesTheFaultInWordsAndJsonAndChangesNothing) {
  const FaultCase& fault = GetParam();
  Install install;
  fault.damage(install);
  // An ASSERT or a skip inside damage has only left the helper it stands in. Without this line the
  // test would go on with an install that is not harmed as the row says.
  if (HasFatalFailure() || IsSkipped()) return;
  // Taken after the damage and before the first run, so the comparison at the end covers both the
  // text run and the JSON run.
  const auto before = Snapshot(install.root());

  const DoctorResult text = install.Run();
  EXPECT_EQ(text.exit_code, fault.exit_code) << text.output;
  EXPECT_NE(Slashed(text.output).find(fault.text), std::string::npos) << text.output;
  EXPECT_NE(text.output.find(fault.exit_code == 0 ? "Result: the bootstrap would hand off"
                                                  : "Result: the bootstrap would exit 1"),
            std::string::npos)
      << text.output;

  const DoctorResult json_result = install.Run({"--json"});
  EXPECT_EQ(json_result.exit_code, fault.exit_code);
  const json report = ParseJson(json_result);
  ASSERT_FALSE(report.is_discarded());
  // The root is compared as it is, without Slashed, because both sides are the system's own
  // spelling of the resolved path.
  EXPECT_EQ(report["install_root"], install.root());
  EXPECT_EQ(report["decision"]["exit_code"], fault.exit_code);
  EXPECT_EQ(report["decision"]["hands_off"], fault.exit_code == 0);
  EXPECT_EQ(report["decision"]["plan"], fault.plan);
  const json::json_pointer pointer(fault.json_pointer);
  // The report is const, and indexing a const json with a pointer to something absent does not
  // create it but fails. Asking first gives a readable failure with the whole report.
  ASSERT_TRUE(report.contains(pointer)) << report.dump(2);
  if (report[pointer].is_string()) {
    EXPECT_NE(Slashed(report[pointer].get<std::string>()).find(fault.json_text), std::string::npos)
        << report[pointer];
  }

  EXPECT_EQ(Snapshot(install.root()), before) << "the doctor changed the install";
}

INSTANTIATE_TEST_SUITE_P(Installs, DoctorFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and wants each one to be unique, which binds the first column of the
                           // table.
                           return std::string(info.param.name);
                         });

// The same facts in both forms for one install with several findings at once.
TEST(DoctorTest, JsonCarriesTheRecordsTheRecoveryAndTheLaunch) {
  Install install;
  install.Remove("state.txt");
  // Version 2 is both current and pending with one attempt used: a start that was never confirmed.
  // Recovery must turn pending=2 into bad=2, set attempts from 1 to 0 and keep current=2.
  WriteFileOrDie(install.Path("state.bak"), StateFileBytes(Record(2, 1, 2, 0, 2, 1)));
  // No record names version 5, so it can be found only by the scan. It raises highest from 2 to 5
  // but must not become current.
  testing::WriteSignedVersion(install.root(), 5);
  const json report = ParseJson(install.Run({"--json"}));
  ASSERT_FALSE(report.is_discarded());

  EXPECT_FALSE(report["state_files"]["state.txt"]["accepted"]);
  EXPECT_EQ(report["state_files"]["state.bak"]["record"]["pending"], 2);
  // Recovery marks the pending version bad and raises highest to the scan's result.
  const json& recovery = report["recovery"];
  EXPECT_TRUE(recovery["baseline_complete"]);
  EXPECT_EQ(recovery["highest_signed_version"], 5);
  // The object is compared as a whole, so a field that is added to the record or missing from it
  // fails here too.
  EXPECT_EQ(recovery["record"], (json{{"current", 2},
                                      {"previous", 1},
                                      {"pending", 0},
                                      {"bad", 2},
                                      {"highest", 5},
                                      {"attempts", 0}}));
  EXPECT_EQ(report["record_source"], "recovery");
  EXPECT_EQ(report["record"], recovery["record"]);
  // Only the record's current and previous versions are listed. Version 5 is signed and on disk,
  // yet it counts for highest alone.
  ASSERT_EQ(report["versions"].size(), 2u);
  EXPECT_EQ(report["versions"][0]["role"], "current");
  EXPECT_TRUE(report["versions"][0]["verified"]);
  EXPECT_EQ(report["versions"][1]["sequence"], 1);

  const json& launch = report["decision"]["first_launch"];
  const std::string launcher = install.Path("versions/2/launcher.exe");
  EXPECT_EQ(launch["argv"], json::array({launcher}));
  EXPECT_EQ(launch["resume_argv"], json::array({launcher, "--resume"}));
  EXPECT_EQ(launch["working_directory"], install.Path("versions/2"));
  EXPECT_TRUE(launch["launcher_startable"]);
  EXPECT_EQ(report["state_lock"]["status"], "taken");
  // rfind with position 0 can match only at the start, so this asks for a prefix. The hash after
  // it depends on the temporary directory and is left open.
  EXPECT_EQ(
      report["state_lock"]["name"].get<std::string>().rfind("Local\\VornixMicroClient-state-", 0),
      0u);
}

// The key decides what verifies: the embedded development key refuses the tests' signature, and
// the test key given as a PEM file verifies like its blob.
TEST(DoctorTest, ChecksSignaturesWithTheKeyItIsGiven) {
  Install install;
  // Install::Run would add --public-key, so the doctor is run directly to make it use its embedded
  // key. The exit code is still 0, because version 1 can be started after the rollback.
  const DoctorResult embedded = RunDoctor({install.root()});
  EXPECT_EQ(embedded.exit_code, 0);
  EXPECT_NE(embedded.output.find("the signature does not verify with the embedded key"),
            std::string::npos)
      << embedded.output;
  EXPECT_NE(embedded.output.find("roll back to version 1"), std::string::npos);

  ByteBuffer blob;
  // Only asks whether this build can read PEM at all. The blob is not used further, since the
  // doctor reads the PEM file by itself.
  if (!PublicKeyBlobFromPem(ReadFileOrDie(kTestKeyPem), blob)) {
    GTEST_SKIP() << "this build reads no PEM key (the publisher's tool's code is not in it)";
  }
  const DoctorResult pem = RunDoctor({"--public-key", kTestKeyPem, install.root()});
  EXPECT_EQ(pem.exit_code, 0);
  EXPECT_NE(pem.output.find("Current version 2 (" + install.Path("versions/2") +
                            "): passes verification."),
            std::string::npos)
      << pem.output;
}

// The bootstrap never says which key it trusts: the doctor reads it from the file beside it and
// compares it with the key it checks signatures with.
TEST(DoctorTest, NamesTheKeyInTheBootstrapBesideIt) {
  // Both fingerprints are computed from the key files, so the doctor's output is held against
  // values that it did not supply.
  const std::string test_key = testing::FileKeyFingerprint(kTestKeyBlob);
  const std::string development_key = testing::FileKeyFingerprint(
      std::string(VORNIX_SOURCE_DIR) + "/keys/development_public_key.blob");
  Install install;
  const std::string bootstrap =
      install.Path(std::string("vornix-bootstrap") + platform::ExecutableSuffix());

  // The fixture makes no bootstrap, so the first run finds no file: the fingerprint is null and a
  // reason stands in its place.
  const json missing = ParseJson(install.Run({"--json"}));
  EXPECT_TRUE(missing["bootstrap_key"]["fingerprint"].is_null());
  EXPECT_NE(missing["bootstrap_key"]["reasons"][0].get<std::string>().find("missing"),
            std::string::npos);

  // This bootstrap is built with the tests' key, the same one that Install::Run passes to the
  // doctor, so the two must be reported as equal.
  WriteFileOrDie(bootstrap, ReadFileOrDie(Built("vornix-bootstrap-test")));
  const DoctorResult same = install.Run();
  EXPECT_NE(same.output.find("(fingerprint " + test_key + ")"), std::string::npos) << same.output;
  EXPECT_NE(same.output.find("The bootstrap " + bootstrap + " trusts the key " + test_key +
                             ", the same key."),
            std::string::npos)
      << same.output;
  EXPECT_EQ(same.output.find("development key"), std::string::npos) << same.output;

  fs::remove(bootstrap);
  const std::string development_bootstrap = Built("vornix-bootstrap");
  WriteFileOrDie(bootstrap, ReadFileOrDie(development_bootstrap));
  const DoctorResult other = install.Run();
  const json other_json = ParseJson(install.Run({"--json"}));
  // Which key the build embeds is a build setting. The answer is worked out here instead of being
  // taken as true, so that the test also holds for a build with a key of its own.
  const bool built_with_development_key =
      testing::FileKeyFingerprint(VORNIX_EMBEDDED_KEY_BLOB_PATH) == development_key;
  EXPECT_NE(other.output.find("not the one signatures are checked with here"), std::string::npos)
      << other.output;
  EXPECT_EQ(other_json["bootstrap_key"]["fingerprint"],
            testing::FileKeyFingerprint(VORNIX_EMBEDDED_KEY_BLOB_PATH));
  EXPECT_FALSE(other_json["bootstrap_key"]["same_as_doctor"]);
  EXPECT_EQ(other_json["bootstrap_key"]["development_key"], built_with_development_key);
  // Compared in both directions: the sentence must be there with the development key and must be
  // absent with any other.
  EXPECT_EQ(other.output.find("this is the development key") != std::string::npos,
            built_with_development_key)
      << other.output;
  // At the top level the report speaks of the key that signatures are checked with, which is still
  // the tests' key. Only bootstrap_key follows the file that was swapped.
  EXPECT_EQ(other_json["key_fingerprint"], test_key);
  EXPECT_FALSE(other_json["development_key"]);
}

TEST(DoctorTest, SaysWhenAnotherProcessHoldsTheLockAndStillReads) {
  Install install;
  // The lock's name is made from the root's text, so the child and the doctor have to use the same
  // spelling. root() is already the resolved path that the doctor arrives at.
  testing::LockHolder holder(install.root());
  // Without this wait the doctor could run before the child has the lock, and find it free.
  ASSERT_TRUE(holder.WaitUntilHeld()) << "the child never took the lock";

  const DoctorResult text = install.Run();
  // Both runs come before Release(), so the text and the JSON describe the same held lock.
  const json report = ParseJson(install.Run({"--json"}));
  holder.Release();
  EXPECT_EQ(holder.Reap().exit_code, 0);

  // The bootstrap gives up after 5 s: only a holder that lets go in time lets it hand off.
  EXPECT_EQ(text.exit_code, 1) << text.output;
  EXPECT_NE(text.output.find("Result: the bootstrap would exit 1 unless the holder of the state "
                             "lock lets go within 5 s; then it would hand off to version 2"),
            std::string::npos)
      << text.output;
  EXPECT_EQ(report["decision"]["exit_code"], 1);
  EXPECT_NE(text.output.find("Another process holds it"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("may be torn"), std::string::npos);
  EXPECT_EQ(report["state_lock"]["status"], "held_by_another_process");
  // The lock being held changes the verdict, not the reading: the state files are still parsed and
  // judged.
  EXPECT_TRUE(report["state_files"]["state.txt"]["accepted"]);
}

TEST(DoctorTest, ALockThatCannotBeMadeMeansExitOne) {
  if (!platform::NamedObjectsAreFiles()) {
    GTEST_SKIP() << "the lock is the kernel's named mutex, in no directory that could be refused";
  }
  Install install;
  ScopedTempDir runtime;
  MakeDirectories(runtime.Join("vornix"));
  // The mode is set explicitly because the one given at creation depends on the umask. 0755 lets
  // group and others read the directory, and that is what the lock refuses.
  SetMode(runtime.Join("vornix"), fs::perms(0755));
  RunOptions options;
  // Set for the doctor's process only, so the tests' own locks are still made in the usual place.
  options.environment["XDG_RUNTIME_DIR"] = runtime.path();
  const DoctorResult result = install.Run({"--json"}, options);
  EXPECT_EQ(result.exit_code, 1);
  const json report = ParseJson(result);
  EXPECT_EQ(report["decision"]["plan"], "no_lock");
  EXPECT_EQ(report["state_lock"]["status"], "unavailable");
  EXPECT_NE(report["state_lock"]["reasons"][0].get<std::string>().find(
                "grants group or other permissions"),
            std::string::npos);
}

TEST(DoctorTest, FindsTheInstallRootBesideTheBootstrapElseInTheWorkingDirectory) {
  // The build's bin/ holds vornix-bootstrap beside the doctor.
  const json beside = ParseJson(RunDoctor({"--json"}));
  // Only the choice of the root is checked. The build's bin/ is no install, so what the doctor
  // says about its health does not matter here.
  EXPECT_EQ(beside["install_root"], testing::BinDir());

  Install install;
  ScopedTempDir tools;
  const std::string copy = tools.Join(std::string("vornix-doctor") + platform::ExecutableSuffix());
  // The copy stands in a directory without a bootstrap, so the first rule finds nothing and the
  // working directory has to be used.
  fs::copy_file(Built("vornix-doctor"), copy);
  MakeExecutable(copy);
  RunOptions options;
  options.program = copy;
  options.working_directory = install.root();
  // No root is passed, which is why this does not go through Install::Run: that would append one
  // and hide the choice being tested.
  const DoctorResult result = RunDoctor({"--json", "--public-key", kTestKeyBlob}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ParseJson(result)["install_root"], install.root());
}

// The ending is the first line, and the decision's reasons follow it, before the evidence.
TEST(DoctorTest, TheVerdictComesFirst) {
  Install install;
  install.Remove("versions/2/manifest.sig");
  const DoctorResult result = install.Run();
  // The match at position 0 fixes the order of the first lines: the verdict, then "Decision:" and
  // its first reason. The exit code is 0 although a version failed, since version 1 takes over.
  EXPECT_EQ(result.output.rfind("Result: the bootstrap would hand off to version 1 (exit code 0).\n"
                                "Decision:\n  The current version 2 fails verification",
                                0),
            0u)
      << result.output;
  EXPECT_LT(result.output.find("Decision:"), result.output.find("Install root:"));
}

// The bootstrap accepts no argument or exactly one of two texts, byte for byte; what a browser
// makes of the link (a trailing slash, other letter case) ends it with exit 1, without a word.
TEST(DoctorTest, JudgesTheBootstrapsCommandLineByItsRule) {
  Install install;
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    const char* says;
  } cases[] = {
      {{}, 0, "Command line: no argument, accepted."},
      {{"--resume"}, 0, "accepted: the launcher gets --resume"},
      {{"vornixgame://resume"}, 0, "accepted: the launcher gets --resume"},
      {{"vornixgame://resume/"}, 1, "only in letter case or in slashes or blanks"},
      {{"VORNIXGAME://resume"}, 1, "differs from \"vornixgame://resume\" only in letter case"},
      {{"--Resume "}, 1, "differs from \"--resume\""},
      {{""}, 1, "\"\" is not an argument the bootstrap accepts"},
      {{"vornixgame://play"},
       1,
       "\"vornixgame://play\" is not an argument the bootstrap accepts ("},
      {{"--resume", "--resume"}, 1, "takes at most one argument, and this command line has 2"},
  };
  for (const auto& c : cases) {
    // The empty list has no first argument to show, and indexing it would be undefined.
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    SCOPED_TRACE(shown);
    const DoctorResult text = install.RunWithBootstrapArguments(c.arguments);
    EXPECT_EQ(text.exit_code, c.exit_code) << text.output;
    EXPECT_NE(text.output.find(c.says), std::string::npos) << text.output;
    // The words "at once" set a refused command line apart from the other ways to exit 1, where
    // the bootstrap would first have looked at the install.
    EXPECT_EQ(text.output.rfind(c.exit_code == 0 ? "Result: the bootstrap would hand off"
                                                 : "Result: the bootstrap would exit 1 at once",
                                0),
              0u)
        << text.output;
    const json report = ParseJson(install.RunWithBootstrapArguments(c.arguments, {"--json"}));
    // The report has to repeat the arguments unchanged. A blank or a letter case lost on the way
    // would hide the very difference that gets the argument refused.
    EXPECT_EQ(report["command_line"]["arguments"], c.arguments);
    EXPECT_EQ(report["command_line"]["accepted"], c.exit_code == 0);
    EXPECT_EQ(report["decision"]["exit_code"], c.exit_code);
    EXPECT_EQ(report["accepted_arguments"], json::array({"--resume", "vornixgame://resume"}));
  }
  // A link standing alone is the bootstrap's argument, never taken for an install root.
  for (const char* link : {"vornixgame://resume/", "VORNIXGAME://resume"}) {
    SCOPED_TRACE(link);
    // There is no "--" here. The link is the second free argument after the root, where any other
    // text would be a second root and a usage error.
    const DoctorResult alone =
        RunDoctor({"--json", "--public-key", kTestKeyBlob, install.root(), link});
    EXPECT_EQ(alone.exit_code, 1) << alone.output;
    const json report = ParseJson(alone);
    EXPECT_EQ(report["install_root"], install.root());
    EXPECT_EQ(report["command_line"]["arguments"], json::array({link}));
  }
  // Without a command line to judge the report says which texts are accepted.
  EXPECT_NE(install.Run().output.find("Command line: none given to check (the bootstrap accepts "
                                      "no argument, or exactly one of \"--resume\" and "
                                      "\"vornixgame://resume\", compared byte for byte"),
            std::string::npos);
  EXPECT_TRUE(ParseJson(install.Run({"--json"}))["command_line"].is_null());
}

// After a rollback the record only holds bad=N: the doctor checks that version again and says
// what its state tells about why.
TEST(DoctorTest, SaysWhyTheBadVersionWasMarkedBad) {
  // One state of version 3 after it was marked bad, with what the doctor should then say about it.
  struct BadCase {
    const char* name;
    std::function<void(Install&)> damage;
    bool verified;
    const char* says;
  };
  const BadCase cases[] = {
      {"intact", [](Install&) {}, true,
       "It passes verification now, so no file of it is damaged: a start handed off to it and its "
       "launcher failed"},
      {"damaged",
       [](Install& i) {
         WriteFileOrDie(i.Path("versions/3/vornix.tarnwick.exe"), "another game\n");
       },
       false, "It fails verification now ("},
      {"gone", [](Install& i) { fs::remove_all(i.Path("versions/3")); }, false,
       "versions/3/manifest.txt: missing"},
      {"launcher_not_executable",
       [](Install& i) {
         // No program image, and no #! script or ELF program either: neither system starts it.
         testing::VersionFiles files = testing::RequiredVersionFiles(3);
         files["launcher.exe"] = "not a program image\r\n";
         // Signing version 3 again with the unusable launcher keeps it verified, so the report has
         // to find the cause in the start and not in a damaged file.
         testing::WriteSignedVersion(i.root(), 3, files);
         MakeExecutable(i.Path("versions/3/launcher.exe"));
       },
       true, "It passes verification now, but its launcher cannot be started ("},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Install install;
    testing::VersionFiles files = testing::RequiredVersionFiles(3);
    files["launcher.exe"] = ReadFileOrDie(testing::TestLauncherPath());
    testing::WriteSignedVersion(install.root(), 3, files);
    MakeExecutable(install.Path("versions/3/launcher.exe"));
    // bad=3 and highest=3 are what remains after version 3 was given up. Current is 2 and healthy,
    // so the exit code is 0 in each case, whatever has become of version 3.
    install.WriteState(Record(2, 0, 0, 3, 3, 0));
    // Runs after version 3 and the record are in place, because each damage changes or removes
    // files of a version that has to exist first.
    c.damage(install);
    const DoctorResult text = install.Run();
    EXPECT_EQ(text.exit_code, 0) << text.output;
    EXPECT_NE(Slashed(text.output).find("Version 3 is marked bad (bad=3). "), std::string::npos)
        << text.output;
    EXPECT_NE(Slashed(text.output).find(c.says), std::string::npos) << text.output;
    const json report = ParseJson(install.Run({"--json"}));
    const json& bad = report["bad_version"];
    EXPECT_EQ(bad["sequence"], 3);
    EXPECT_EQ(bad["verified"], c.verified);
    // Reasons are given exactly when verification fails. A launcher that cannot start is told in
    // the text only, so in that case the list is empty.
    EXPECT_EQ(bad["reasons"].empty(), c.verified) << bad;
    if (std::string(c.name) == "damaged") {
      EXPECT_NE(
          Slashed(bad["reasons"][0].get<std::string>()).find("versions/3/vornix.tarnwick.exe"),
          std::string::npos)
          << bad;
    }
  }
  // A bad version that is also current was checked once, as the current one.
  Install install;
  // Version 2 is current and bad together. It gets its bad_version entry, while the list of
  // versions still holds just 2 and 1.
  install.WriteState(Record(2, 1, 0, 2, 2, 0));
  const json report = ParseJson(install.Run({"--json"}));
  EXPECT_TRUE(report["bad_version"]["verified"]);
  EXPECT_EQ(report["versions"].size(), 2u);
  // The fixture's own record has bad=0, for which the report has null. The temporary Install lives
  // until the end of the full expression, so its directory is still there while the doctor runs.
  EXPECT_TRUE(ParseJson(Install().Run({"--json"}))["bad_version"].is_null());
}

TEST(DoctorTest, UsageErrorsExitTwo) {
  ScopedTempDir temp;
  // Serves two cases: as a root that is a file, and as a key whose 100 bytes are the wrong size.
  WriteFileOrDie(temp.Join("short.key"), std::string(100, 'k'));
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"unknown option", {"--bogus"}},
      {"two roots", {temp.path(), temp.path()}},
      {"missing root", {temp.Join("nowhere")}},
      {"root is a file", {temp.Join("short.key")}},
      {"missing key", {"--public-key", temp.Join("nowhere.pem"), temp.path()}},
      {"key of the wrong size", {"--public-key", temp.Join("short.key"), temp.path()}},
  };
  for (const auto& usage : cases) {
    // Exit code 2 is kept for a doctor that could not do its work, so that a script can tell it
    // from 1, the verdict that the bootstrap would fail.
    EXPECT_EQ(RunDoctor(usage.args).exit_code, 2) << usage.name;
  }
  const DoctorResult help = RunDoctor({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--json"), std::string::npos);
  EXPECT_EQ(help.output.find("--public-key"), std::string::npos) << "the key option is hidden";
}

}  // namespace
}  // namespace vornix
