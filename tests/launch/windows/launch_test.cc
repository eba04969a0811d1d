// The hand-off's Windows forms: the handle held on the checked launcher until CreateProcessW has
// returned refuses any swap of the file, and the inheritance probe of the test launcher works.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "fs/path.h"
#include "launch/launch.h"
#include "launch/launch_fixture.h"
#include "manifest/version_check.h"
#include "platform/fault.h"
#include "platform/windows/wide.h"
#include "support/child_mode.h"
#include "support/launcher_install.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using testing::InstallTestLauncher;
using testing::ReadLauncherRecords;

// The probe of the portable inheritance test: a start that does inherit handles finds the event.
TEST_F(LaunchTest, TheInheritanceProbeFindsAnInheritedHandle) {
  InstallTestLauncher(version_directory_, "exit 0\n");
  testing::InheritableLeftovers leftovers;
  std::wstring application;
  ASSERT_TRUE(platform::WidenWtf8(JoinPath(version_directory_, "launcher.exe"), application));
  std::wstring command_line = L"\"" + application + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  ASSERT_NE(CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &startup, &started),
            0);
  EXPECT_EQ(WaitForSingleObject(started.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  EXPECT_EQ(OnlyRecord()["inherited"], "1");
}

// Tries to put another program over launcher.exe and to rename launcher.exe away; true when
// either succeeded.
bool TrySwap(const std::string& replacement, const std::string& launcher) {
  std::wstring wide_replacement;
  std::wstring wide_launcher;
  std::wstring wide_moved;
  if (!platform::WidenWtf8(replacement, wide_replacement) ||
      !platform::WidenWtf8(launcher, wide_launcher) ||
      !platform::WidenWtf8(launcher + ".moved", wide_moved)) {
    return false;
  }
  return MoveFileExW(wide_replacement.c_str(), wide_launcher.c_str(), MOVEFILE_REPLACE_EXISTING) !=
             0 ||
         MoveFileExW(wide_launcher.c_str(), wide_moved.c_str(), 0) != 0;
}

// A swap at the start, after the launcher was opened (for version 2 also hashed): the handle
// held until CreateProcessW has returned refuses both the replacement and the rename.
struct SwapAtStart {
  std::string replacement;
  std::string launcher;
  bool tried = false;
  bool swapped = false;

  static bool Hook(platform::FaultCall call, void* context) {
    auto* self = static_cast<SwapAtStart*>(context);
    if (call == platform::FaultCall::kSpawn && !self->tried) {
      self->tried = true;
      self->swapped = TrySwap(self->replacement, self->launcher);
    }
    return false;
  }
};

TEST_F(LaunchTest, TheCheckedLauncherCannotBeSwappedBeforeItStarts) {
  const std::string other_program = JoinPath(testing::BinDir(), "key-table-intact.exe");
  testing::WriteSignedVersion(root_, 2, [] {
    testing::VersionFiles files = testing::RequiredVersionFiles(2);
    files["launcher.exe"] = testing::ReadFileOrDie(testing::TestLauncherPath());
    return files;
  }());
  const std::string version_two = VersionDirectory(root_, 2);
  InstallTestLauncher(version_directory_, "exit 0\n");
  testing::WriteFileOrDie(JoinPath(version_two, "behaviour.txt"), "exit 0\n");
  for (uint64_t sequence : {uint64_t{1}, uint64_t{2}}) {
    SCOPED_TRACE(sequence);
    const std::string directory = VersionDirectory(root_, sequence);
    const std::string launcher = JoinPath(directory, "launcher.exe");
    const std::string replacement = JoinPath(directory, "replacement.exe");
    testing::WriteFileOrDie(replacement, testing::ReadFileOrDie(other_program));
    platform::UniqueFileHandle hashed;
    if (sequence == 2) {
      ASSERT_TRUE(VerifyVersion(root_, 2, hashed));
    }

    // Through the fault seam, exactly between the check and the start.
    SwapAtStart swap{replacement, launcher};
    platform::SetFaultHook(&SwapAtStart::Hook, &swap);
    const bool ready = LaunchVersion(root_, sequence, false, std::move(hashed));
    platform::SetFaultHook(nullptr, nullptr);
    EXPECT_TRUE(swap.tried);
    EXPECT_FALSE(swap.swapped) << "the launcher was replaced or renamed before its start";
    EXPECT_TRUE(ready);
    EXPECT_EQ(ReadLauncherRecords(directory).size(), 1u);
  }

  // Racing the hand-off: a thread swaps as fast as it can from the check on.
  const std::string launcher = JoinPath(version_two, "launcher.exe");
  const std::string replacement = JoinPath(version_two, "replacement.exe");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::remove(JoinPath(version_two, "launcher-record.txt").c_str());
    std::remove((launcher + ".moved").c_str());
    testing::WriteFileOrDie(replacement, testing::ReadFileOrDie(other_program));
    testing::WriteFileOrDie(launcher, testing::ReadFileOrDie(testing::TestLauncherPath()));
    platform::UniqueFileHandle hashed;
    ASSERT_TRUE(VerifyVersion(root_, 2, hashed));
    std::atomic<bool> done{false};
    std::thread racer([&] {
      while (!done && !TrySwap(replacement, launcher)) {
      }
    });
    const bool ready = LaunchVersion(root_, 2, false, std::move(hashed));
    done = true;
    racer.join();
    EXPECT_TRUE(ready);
    EXPECT_EQ(ReadLauncherRecords(version_two).size(), 1u) << "another program started";
  }
}

}  // namespace
}  // namespace vornix
