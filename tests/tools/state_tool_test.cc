// vornix-state as installers and scripts run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "state/state_record.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "sync/object_name.h"

namespace vornix {
namespace {

using testing::DirectoryContents;
using testing::ReadFileOrDie;
using testing::ScopedRuntimeDir;
using testing::ScopedTempDir;
using testing::StateFileBytes;
using testing::WriteFileOrDie;

// Runs the state program as a child process on a staged install, then checks its exit code, its
// output and the bytes of state.txt and state.bak. The fixture starts with different records in
// the two files, so a test can tell whether a save moved the old record into the backup. Where a
// command must not write, the directory's contents are taken before it and compared afterwards.
// Exit code 1 marks a refusal and 2 a usage error.
const StateRecord kGood = {2, 1, 0, 0, 2, 0};
// The fields run current, previous, pending, bad, highest, attempts, so this record has current 1
// and highest 1, and kGood has current 2, previous 1 and highest 2.
const StateRecord kBackup = {1, 0, 0, 0, 1, 0};

// Each test gets a fresh install and its own runtime directory, so no record or lock carries over
// from one test to the next.
class StateToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baseline has to be there, because set, promote and confirm refuse a root without it.
    testing::WriteBaseline(root());
    WriteFileOrDie(install_.Join("state.txt"), StateFileBytes(kGood));
    WriteFileOrDie(install_.Join("state.bak"), StateFileBytes(kBackup));
  }

  testing::CapturedResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), JoinPath(testing::BinDir(),
                                       std::string("vornix-state") + platform::ExecutableSuffix()));
    testing::CaptureOptions options;
    options.include_standard_error = true;
    // A test that works out the lock's path itself must set this same directory in its own
    // process, or the two paths differ.
    options.environment["XDG_RUNTIME_DIR"] = runtime_.path();
    return testing::RunCapturingOutput(args, options);
  }
  const std::string& root() const { return install_.path(); }

  ScopedTempDir install_;
  // Kept apart from install_, so that what the tool puts in its runtime directory does not show up
  // when the install's contents are compared.
  ScopedTempDir runtime_;
};

TEST_F(StateToolTest, SetRefusesEachBrokenInvariantWithOneLineAndWritesNothing) {
  // The fields of a row are laid over kGood, and the record that results is judged. With
  // highest=1, for example, current stays 2 and is the one reported as too great. With highest=0
  // both rules are broken, and the zero is what gets reported.
  const struct {
    std::vector<std::string> fields;
    const char* broken;
  } kCases[] = {
      {{"current=0"}, "current is 0"},
      {{"highest=0"}, "highest is 0"},
      {{"attempts=3"}, "attempts is greater than 2"},
      {{"current=3"}, "current is greater than highest"},
      {{"highest=1"}, "current is greater than highest"},
      {{"previous=3"}, "previous is greater than highest"},
      {{"pending=3"}, "pending is greater than highest"},
      {{"bad=3", "attempts=1"}, "bad is greater than highest"},
  };
  const std::map<std::string, std::string> before = DirectoryContents(root());
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"set", root()};
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    const testing::CapturedResult result = Run(args);
    EXPECT_EQ(result.exit_code, 1) << c.broken;
    // Comparing the whole output also proves that one broken rule is named and nothing else is
    // printed.
    EXPECT_EQ(result.output,
              std::string("vornix-state: refused: ") + c.broken + "; nothing was written\n");
    EXPECT_EQ(DirectoryContents(root()), before) << c.broken;
  }
}

TEST_F(StateToolTest, SetSavesWithTheRotationAndHonoursItsConditions) {
  // The new fields are judged together: current=3 alone is refused against a highest of 2, as the
  // test above shows, but passes when highest=3 comes with it.
  ASSERT_EQ(Run({"set", root(), "current=3", "previous=2", "highest=3"}).exit_code, 0);
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes({3, 2, 0, 0, 3, 0}));
  // The backup now holds the record that was replaced, not the older kBackup.
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.bak")), StateFileBytes(kGood));

  const std::map<std::string, std::string> before = DirectoryContents(root());
  // The field after --if is the condition and the one after that is the change. Here current is
  // already 3, so the condition fails. The change to 4 would also exceed highest, yet the
  // condition is what the message names, so it is judged first.
  const testing::CapturedResult unmet = Run({"set", root(), "--if", "current=2", "current=4"});
  EXPECT_EQ(unmet.exit_code, 1);
  EXPECT_EQ(unmet.output, "vornix-state: current is 3, not 2; nothing was written\n");
  EXPECT_EQ(DirectoryContents(root()), before);
  EXPECT_EQ(Run({"set", root(), "--if", "current=3", "attempts=1"}).exit_code, 0);
  // Only attempts changes; the other five fields come from the saved record.
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes({3, 2, 0, 0, 3, 1}));
}

TEST_F(StateToolTest, SetOnAFreshInstallStartsFromTheDefaultsAndNotOverADamagedState) {
  std::filesystem::remove(install_.Join("state.txt"));
  std::filesystem::remove(install_.Join("state.bak"));
  // Neither file exists, so highest, which is not given, has to come from the default record.
  ASSERT_EQ(Run({"set", root(), "current=1", "previous=0"}).exit_code, 0);
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes(StateRecord{}));

  WriteFileOrDie(install_.Join("state.txt"), "damaged");
  const testing::CapturedResult damaged = Run({"set", root(), "current=1"});
  EXPECT_EQ(damaged.exit_code, 1);
  // Finding the text at position 0 means the output starts with it; the rest of the message is
  // left open.
  EXPECT_EQ(damaged.output.rfind("vornix-state: state.txt does not read back as a valid state", 0),
            0u)
      << damaged.output;
  // The unreadable bytes stay in place: set does not replace them with defaults.
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), "damaged");
}

// A mistyped root, or the current directory by default, is no install: nothing is written there.
TEST_F(StateToolTest, SetRefusesARootWithoutTheBaselineVersion) {
  ScopedTempDir empty;
  ScopedTempDir partial;
  testing::WriteBaseline(partial.path());
  // Removing a single file is enough to make the baseline incomplete, so a versions/1 directory
  // alone does not make an install.
  std::filesystem::remove(partial.Join("versions/1/updater.exe"));
  for (const ScopedTempDir* directory : {&empty, &partial}) {
    // The message names the canonical path, which differs from the given one when the temporary
    // directory is reached through a symbolic link.
    const std::string canonical = std::filesystem::canonical(directory->path()).string();
    const std::map<std::string, std::string> before = DirectoryContents(directory->path());
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"set", directory->path(), "current=1"},
          std::vector<std::string>{"promote", directory->path(), "1"},
          std::vector<std::string>{"confirm", directory->path(), "1"}}) {
      const testing::CapturedResult result = Run(command);
      EXPECT_EQ(result.exit_code, 1) << command[0] << ": " << result.output;
      EXPECT_EQ(result.output.rfind("vornix-state: " + canonical + " is not an install: ", 0), 0u)
          << command[0] << ": " << result.output;
      EXPECT_NE(result.output.find("is missing); nothing was written\n"), std::string::npos)
          << command[0] << ": " << result.output;
      // When the first newline is also the last character, the message is exactly one line.
      EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
      EXPECT_EQ(DirectoryContents(directory->path()), before) << command[0];
    }
  }
}

// promote and confirm are the library's calls: the record they save is printed, and a refusal
// is one line that names it. The baseline stands in for a version, whatever key the tool trusts.
TEST_F(StateToolTest, PromoteAndConfirmSaveWhatTheLibraryDecides) {
  testing::MakeDirectories(install_.Join("versions/1"));
  WriteFileOrDie(install_.Join("versions/1/vornix.tarnwick.exe"), "game");
  // Going from 2 down to 1 makes the old current the previous version and marks 1 as pending,
  // while highest stays 2.
  const testing::CapturedResult promoted = Run({"promote", root(), "--downgrade", "1"});
  EXPECT_EQ(promoted.exit_code, 0);
  EXPECT_EQ(promoted.output, "current=1\nprevious=2\npending=1\nbad=0\nhighest=2\nattempts=0\n");
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.bak")), StateFileBytes(kGood));

  // After the promotion current is 1, so confirming 2 is refused even though it is the highest
  // version.
  const testing::CapturedResult not_current = Run({"confirm", root(), "2"});
  EXPECT_EQ(not_current.exit_code, 1);
  EXPECT_EQ(not_current.output.rfind("vornix-state: the version is not the current one", 0), 0u)
      << not_current.output;
  const testing::CapturedResult confirmed = Run({"confirm", root(), "1"});
  EXPECT_EQ(confirmed.exit_code, 0);
  EXPECT_EQ(confirmed.output, "current=1\nprevious=2\npending=0\nbad=0\nhighest=2\nattempts=0\n");
  // Unlike set and promote, confirm leaves the confirmed record in the backup too, so the backup
  // does not bring the pending mark back.
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.bak")), StateFileBytes({1, 2, 0, 0, 2, 0}));

  // The fourth field marks version 1 as bad.
  WriteFileOrDie(install_.Join("state.txt"), StateFileBytes({2, 0, 0, 1, 2, 0}));
  const testing::CapturedResult bad = Run({"promote", root(), "1"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.output, "vornix-state: the version is marked bad; nothing was written\n");
  // The record names 2 as current, but this test never stages files for that version.
  const testing::CapturedResult missing = Run({"promote", root(), "2"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.output.find('\n'), missing.output.size() - 1) << missing.output;
}

TEST_F(StateToolTest, UsageErrorsExitWithTwo) {
  // The two long numbers are 2^32 and 2^64, each one more than a 32-bit or 64-bit unsigned field
  // can hold, so they must be refused and not wrap to 0. A value that fits but breaks a rule, such
  // as attempts=3, exits with 1 instead. Options are tied to their command: promote takes
  // --downgrade, confirm does not.
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"frob"},
      {"set", root()},
      {"set", root(), "colour=1"},
      {"set", root(), "current=-1"},
      {"set", root(), "current="},
      {"set", root(), "attempts=4294967296"},
      {"set", root(), "current=18446744073709551616"},
      {"set", root(), "current=1", "current=2"},
      {"set", root(), "--if"},
      {"show", "--yaml", root()},
      {"show", root(), root()},
      {"promote"},
      {"promote", root()},
      {"promote", root(), "0"},
      {"confirm", root(), "two"},
      {"confirm", root(), "2", "3"},
      {"promote", "--json", "2"},
      {"promote", root(), "--if-current"},
      {"promote", root(), "--if-current", "0", "2"},
      {"confirm", root(), "--downgrade", "2"},
  };
  const std::map<std::string, std::string> before = DirectoryContents(root());
  for (const auto& args : kCases) {
    const testing::CapturedResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
  }
  // One comparison after the loop covers every case, since the root is not reset between them.
  EXPECT_EQ(DirectoryContents(root()), before);
}

TEST_F(StateToolTest, ShowPrintsTheRecordAndTheLockFile) {
  std::string lock;
  {
    // The path is worked out in the test's own process, so it needs the runtime directory that Run
    // gives the child; the block limits the setting to this step.
    ScopedRuntimeDir runtime_variable(runtime_.path());
    // The lock's name is built from the canonical root, so another spelling of the same directory
    // leads to the same lock.
    ASSERT_TRUE(platform::ObjectPath(
        ObjectName("state", std::filesystem::canonical(root()).string()), lock));
  }
  EXPECT_EQ(Run({"show", root()}).output,
            "current=2\nprevious=1\npending=0\nbad=0\nhighest=2\nattempts=0\nlock=" + lock + "\n");
  const testing::CapturedResult json = Run({"show", "--json", root()});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.output.find("\"current\": 2,"), std::string::npos) << json.output;
  // On Windows the lock is the mutex's name, whose backslash JSON escapes.
  std::string json_lock;
  for (const char c : lock) {
    if (c == '\\') json_lock += '\\';
    json_lock += c;
  }
  EXPECT_NE(json.output.find("\"lock\": \"" + json_lock + "\""), std::string::npos) << json.output;

  const testing::CapturedResult version = Run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Only the first line is fixed; more text may follow it.
  EXPECT_EQ(version.output.rfind(std::string("vornix-state ") + VORNIX_PROJECT_VERSION + "\n", 0),
            0u)
      << version.output;
}

// Before its first start an install has no state.txt: show prints what the first start will save
// and says so, writing nothing; without a baseline no start can run, which show says too.
TEST_F(StateToolTest, ShowOnAFreshInstallPrintsWhatItsFirstStartWillSave) {
  std::filesystem::remove(install_.Join("state.txt"));
  std::filesystem::remove(install_.Join("state.bak"));
  ScopedTempDir no_install;
  // With no baseline either, show fails instead of printing a record that no start would save.
  const testing::CapturedResult no_baseline = Run({"show", no_install.path()});
  EXPECT_EQ(no_baseline.exit_code, 1);
  EXPECT_EQ(no_baseline.output.rfind("vornix-state: the install has not been started yet", 0), 0u)
      << no_baseline.output;
  const std::map<std::string, std::string> before = DirectoryContents(root());
  const testing::CapturedResult shown = Run({"show", root()});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.output.rfind("current=1\nprevious=0\npending=0\nbad=0\nhighest=1\nattempts=0\n"
                               "lock=",
                               0),
            0u)
      << shown.output;
  // The leading newline ties the match to the start of a line. The text form writes the origin
  // with a hyphen, the JSON form below with a space.
  EXPECT_NE(shown.output.find("\norigin=first-start\n"), std::string::npos) << shown.output;
  const testing::CapturedResult json = Run({"show", "--json", root()});
  EXPECT_NE(json.output.find("\"origin\": \"first start\""), std::string::npos) << json.output;
  // Both forms of show have run by now, and neither has created state.txt.
  EXPECT_EQ(DirectoryContents(root()), before);
}

// An install root named outside every ANSI code page, as a player's profile folder on Windows may
// be: only the wide command line carries it whole. The test's own file helpers name files in the
// ANSI code page on Windows, so the install is staged under an ASCII name and moved.
TEST_F(StateToolTest, TakesARootWhoseNameIsOutsideTheAnsiCodePage) {
  // The name is UTF-8 bytes. The literal is split after \x9c because a hex escape takes in every
  // hex digit that follows, and the b and e of the next part would count as such.
  const std::string folder = JoinPath(root(),
                                      "\xc3\x9c"
                                      "ber-\xe6\xbc\xa2\xe5\xad\x97");
  const std::string staging = JoinPath(root(), "staging");
  testing::WriteBaseline(staging);
  WriteFileOrDie(JoinPath(staging, "state.txt"), StateFileBytes(kGood));
  // The char8_t string makes the path read the bytes as UTF-8; a plain string would be read in the
  // ANSI code page on Windows.
  std::filesystem::rename(std::filesystem::path(staging),
                          std::filesystem::path(std::u8string(folder.begin(), folder.end())));
  std::string full;
  ASSERT_TRUE(platform::FullPath(folder, full));

  // The condition and the change name the same field: attempts is 0 in kGood, so the change goes
  // through and show must then print 1.
  testing::CapturedResult result = Run({"set", folder, "--if", "attempts=0", "attempts=1"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  result = Run({"show", folder});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(
      result.output.rfind("current=2\nprevious=1\npending=0\nbad=0\nhighest=2\nattempts=1\n", 0),
      0u)
      << result.output;
  result = Run({"show", "--json", folder});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // reports along with the output.
  const nlohmann::json report = nlohmann::json::parse(result.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << result.output;
  // The parsed value is compared, not the raw text, so it does not matter how the JSON escapes the
  // name.
  EXPECT_EQ(report["root"], full);
  EXPECT_EQ(report["state"]["attempts"], 1);
}

}  // namespace
}  // namespace vornix
