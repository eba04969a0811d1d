// The hand-off's Linux forms where another user could put a file at the launcher's path: the
// launcher starts from the descriptor that was opened (and for a signed version hashed), so a
// file renamed over launcher.exe meanwhile never runs; a "#!" script is read by its interpreter
// through that descriptor.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "fs/path.h"
#include "launch/launch.h"
#include "launch/launch_fixture.h"
#include "manifest/version_check.h"
#include "platform/fault.h"
#include "support/launcher_install.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using testing::InstallTestLauncher;
using testing::ReadLauncherRecords;

// Puts another program over launcher.exe when the start begins: after the launcher was opened
// (and, for a signed version, hashed), before the process is made.
struct SwapAtStart {
  std::string replacement;
  std::string launcher;
  bool swapped = false;

  static bool Hook(platform::FaultCall call, void* context) {
    auto* self = static_cast<SwapAtStart*>(context);
    if (call == platform::FaultCall::kSpawn && !self->swapped) {
      self->swapped = rename(self->replacement.c_str(), self->launcher.c_str()) == 0;
    }
    return false;
  }
};

// For its lifetime, every user can create and rename entries in the directory: a layout where a
// swap of launcher.exe is someone else's doing.
class SharedDirectory {
 public:
  explicit SharedDirectory(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(chmod(path_.c_str(), 0777), 0);
  }
  ~SharedDirectory() { chmod(path_.c_str(), 0755); }
  SharedDirectory(const SharedDirectory&) = delete;
  SharedDirectory& operator=(const SharedDirectory&) = delete;

 private:
  std::string path_;
};

TEST_F(LaunchTest, TheFileOpenedForTheStartIsTheOneThatStartsWhateverIsPutAtItsPath) {
  SharedDirectory shared(version_directory_);
  const std::string launcher = JoinPath(version_directory_, "launcher.exe");
  const std::string replacement = JoinPath(version_directory_, "replacement");
  const std::string replacement_ran = JoinPath(version_directory_, "replacement-ran");
  const std::string script_ran = JoinPath(version_directory_, "script-ran");
  for (bool script : {false, true}) {
    SCOPED_TRACE(script ? "#! script" : "ELF image");
    ForgetRecords();
    if (script) {
      testing::WriteFileOrDie(launcher, "#!/bin/sh\necho \"$0\" > script-ran\n");
      ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
    } else {
      InstallTestLauncher(version_directory_, "exit 0\n");
    }
    testing::WriteFileOrDie(replacement, "#!/bin/sh\necho ran > replacement-ran\n");
    ASSERT_EQ(chmod(replacement.c_str(), 0755), 0);
    SwapAtStart swap{replacement, launcher};
    platform::SetFaultHook(&SwapAtStart::Hook, &swap);
    const bool ready = LaunchVersion(root_, 1, false);
    platform::SetFaultHook(nullptr, nullptr);
    EXPECT_TRUE(swap.swapped);
    EXPECT_TRUE(ready);
    EXPECT_FALSE(std::filesystem::exists(replacement_ran)) << "the swapped-in file started";
    if (script) {
      // The interpreter reads the script that was opened, through its descriptor 3.
      EXPECT_EQ(testing::ReadFileOrDie(script_ran), "/dev/fd/3\n");
    } else {
      ASSERT_EQ(Records().size(), 1u);
      // An image started from its descriptor still gets its path as argv[0].
      EXPECT_EQ(Records().front().at("argv.0"), launcher);
    }
  }
}

// The same swap for a signed version, between its check (the hash of launcher.exe) and its start.
TEST_F(LaunchTest, TheLauncherThatWasHashedIsTheOneThatStarts) {
  testing::VersionFiles files = testing::RequiredVersionFiles(2);
  files["launcher.exe"] = testing::ReadFileOrDie(testing::TestLauncherPath());
  const std::string directory = testing::WriteSignedVersion(root_, 2, files);
  SharedDirectory shared(directory);
  const std::string launcher = JoinPath(directory, "launcher.exe");
  ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
  testing::WriteFileOrDie(JoinPath(directory, "behaviour.txt"), "exit 0\n");
  const std::string replacement = JoinPath(directory, "replacement");
  testing::WriteFileOrDie(replacement, "#!/bin/sh\necho ran > replacement-ran\n");
  ASSERT_EQ(chmod(replacement.c_str(), 0755), 0);
  platform::UniqueFd hashed;
  ASSERT_TRUE(VerifyVersion(root_, 2, hashed));
  ASSERT_TRUE(hashed.valid());
  SwapAtStart swap{replacement, launcher};
  platform::SetFaultHook(&SwapAtStart::Hook, &swap);
  const bool ready = LaunchVersion(root_, 2, false, std::move(hashed));
  platform::SetFaultHook(nullptr, nullptr);
  EXPECT_TRUE(swap.swapped);
  EXPECT_TRUE(ready);
  EXPECT_FALSE(std::filesystem::exists(JoinPath(directory, "replacement-ran")));
  EXPECT_EQ(ReadLauncherRecords(directory).size(), 1u);
}

}  // namespace
}  // namespace vornix
