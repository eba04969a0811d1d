#ifndef VORNIX_TESTS_LAUNCH_LAUNCH_FIXTURE_H_
#define VORNIX_TESTS_LAUNCH_LAUNCH_FIXTURE_H_

// The install root and the launch event variable the hand-off tests of both platforms share.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fs/path.h"
#include "launch/launch.h"
#include "platform/environment.h"
#include "support/launcher_install.h"
#include "support/temp_dir.h"

namespace vornix {

// The launch event variable of this process, or nothing when it is not set.
inline std::optional<std::string> EventVariable() {
  std::string value;
  if (!platform::ReadEnvironmentVariable(kLauncherEventVariable, value)) return std::nullopt;
  return value;
}

// An install root with a blank in its name and the test launcher as version 1's launcher.exe.
// Shared by the portable hand-off tests and those of each platform's own forms, which gtest wants
// to be one fixture class, so it is not in an unnamed namespace.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.Join("install root");
    version_directory_ = VersionDirectory(root_, 1);
    testing::MakeDirectories(version_directory_);
    platform::RemoveEnvironmentVariable(kLauncherEventVariable);
  }

  void TearDown() override {
    testing::KillLaunchers(Records());
    EXPECT_TRUE(testing::LaunchEventsLeft().empty()) << "a launch event was left behind";
    EXPECT_EQ(EventVariable(), std::nullopt);
  }

  std::vector<testing::LauncherRecord> Records() const {
    return testing::ReadLauncherRecords(version_directory_);
  }

  testing::LauncherRecord OnlyRecord() const {
    std::vector<testing::LauncherRecord> records = Records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? testing::LauncherRecord() : records.front();
  }

  void ForgetRecords() { std::remove(JoinPath(version_directory_, "launcher-record.txt").c_str()); }

  testing::ScopedTempDir temp_;
  std::string root_;
  std::string version_directory_;
};

}  // namespace vornix

#endif  // VORNIX_TESTS_LAUNCH_LAUNCH_FIXTURE_H_
