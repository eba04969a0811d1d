// The entry's rules (the install root cut from the program's path, the one accepted argument) and
// the real bootstrap's exit codes for command lines it accepts and refuses.

#include "app/entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/launcher_install.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

TEST(CutModulePathTest, CutsAtTheLastSlashOfAPathThatFits) {
  // The longest path that fits: 32767 units leave the buffer not full.
  std::string long_directory = "/" + std::string(kModulePathChars - 13, 'd');
  std::string longest = long_directory + "/vornix.exe";
  ASSERT_EQ(longest.size(), kModulePathChars - 1);
  std::string full = longest + "e";
  // A Windows path is limited in UTF-16 units, not in the bytes of its WTF-8 form: 32767 units of
  // which all but 11 are CJK (three bytes each, one unit) take 98 KB, and are used whole.
  std::string cjk_directory = "/";
  for (size_t i = 0; i < kModulePathChars - 13; ++i) cjk_directory += "\xe6\xbc\xa2";
  const std::string cjk = cjk_directory + "/vornix.exe";
  const long cjk_units = static_cast<long>(kModulePathChars - 1);

  struct Case {
    std::string path;
    long units;
    std::string root;
  };
  // A backslash is a file-name byte on Linux and a separator on Windows, where '/' is one too.
  const bool windows = platform::PathSeparator() == '\\';
  const Case cases[] = {
      {"/games/client/app", 17, "/games/client"},
      {"/games/cl\\ient\\app.exe", 22, windows ? "/games/cl\\ient" : "/games"},
      {"C:\\Games\\Client\\vornix.exe", 26, windows ? "C:\\Games\\Client" : ""},
      {"C:\\Games/Client\\x.exe", 21, windows ? "C:\\Games/Client" : "C:\\Games"},
      {"/games/client//app", 18, "/games/client/"},
      {"/app", 4, ""},                // an executable in / has no root
      {"app", 3, ""},                 // no separator at all
      {"/games/client/app", -1, ""},  // readlink failed
      {"/games/client/app", 0, ""},   //
      {longest, static_cast<long>(longest.size()), long_directory},
      {full, static_cast<long>(full.size()), ""},  // the buffer was filled: maybe cut short
      {cjk, cjk_units, cjk_directory},
      {cjk + "e", cjk_units + 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40) + " / " + std::to_string(c.units));
    EXPECT_EQ(CutModulePath(c.path, c.units), c.root);
  }
}

TEST(InstallRootTest, IsTheDirectoryOfTheRunningProgram) {
  EXPECT_EQ(InstallRoot(), testing::BinDir());
}

// The real bootstrap in a fresh install root, with a private object directory of its own.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.Join("install root");
    testing::MakeDirectories(VersionDirectory(root_, 1));
    // The rest of a baseline, so that a fresh install's state can be recovered.
    for (const char* name : {"vornix.tarnwick.exe", "updater.exe"}) {
      testing::WriteFileOrDie(JoinPath(VersionDirectory(root_, 1), name), name);
    }
    std::filesystem::copy_file(JoinPath(testing::BinDir(), Bootstrap()),
                               JoinPath(root_, Bootstrap()));
  }

  void TearDown() override {
    testing::KillLaunchers(testing::ReadLauncherRecords(VersionDirectory(root_, 1)));
  }

  // The exit code, or -1 when the bootstrap did not exit by itself within the bound.
  int Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {JoinPath(root_, Bootstrap())};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // A fresh object directory for the bootstrap alone, so that anything it creates shows.
    testing::ScopedRuntimeDir runtime(runtime_.path());
    testing::ProgramResult result = testing::RunProgram(argv, 30000);
    return result.exited ? result.exit_code : -1;
  }

  static std::string Bootstrap() {
    return std::string("vornix-bootstrap") + platform::ExecutableSuffix();
  }

  testing::ScopedTempDir temp_;
  testing::ScopedTempDir runtime_;
  std::string root_;
};

TEST_F(EntryTest, RejectedCommandLinesExitAtOnceAndLeaveNoTrace) {
  testing::InstallTestLauncher(VersionDirectory(root_, 1), "exit 0\n");
  const std::vector<std::vector<std::string>> rejected = {
      {"--resume", "--resume"},
      {"--resume", "vornixgame://resume"},
      {""},
      {"--Resume"},
      {"--RESUME"},
      {"--resume "},
      {" --resume"},
      {"--resume/"},
      {"vornixgame://resume/"},
      {"VornixGame://resume"},
      {"vornixgame://resume "},
      {"vornixgame://"},
      {"--resum"},
      {"resume"},
  };
  for (const std::vector<std::string>& arguments : rejected) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(Run(arguments), 1);
    EXPECT_TRUE(testing::DirectoryNames(runtime_.path()).empty()) << "an object was created";
    EXPECT_EQ(testing::DirectoryNames(root_).size(), 2u) << "a file was created in the root";
    EXPECT_TRUE(testing::ReadLauncherRecords(VersionDirectory(root_, 1)).empty());
  }
}

TEST_F(EntryTest, AcceptedCommandLinesHandOffWithTheResumeFlag) {
  std::string version_directory = VersionDirectory(root_, 1);
  testing::InstallTestLauncher(version_directory, "exit 0\n");
  const std::vector<std::vector<std::string>> accepted = {
      {}, {"--resume"}, {"vornixgame://resume"}};
  for (const std::vector<std::string>& arguments : accepted) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    std::filesystem::remove(JoinPath(version_directory, "launcher-record.txt"));
    EXPECT_EQ(Run(arguments), 0);
    std::vector<testing::LauncherRecord> records = testing::ReadLauncherRecords(version_directory);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["argv.0"], JoinPath(version_directory, "launcher.exe"));
    EXPECT_EQ(records[0]["argc"], arguments.empty() ? "1" : "2");
    if (!arguments.empty()) {
      EXPECT_EQ(records[0]["argv.1"], "--resume");
    }
  }
}

TEST_F(EntryTest, ExitCodeIsOneWhenTheHandOffFails) {
  testing::InstallTestLauncher(VersionDirectory(root_, 1), "exit 3\n");
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(testing::ReadLauncherRecords(VersionDirectory(root_, 1)).size(), 1u);
}

}  // namespace
}  // namespace vornix
