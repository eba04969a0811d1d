// The directory services an updater's move of a staged version stands on, on both platforms.
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/path.h"
#include "platform/file.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::FaultInjector;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// A plain rename would replace an empty directory at the target: a version directory another
// updater has just begun would vanish under it.
TEST(DirectoryMoveTest, NeverReplacesAndMovesTheTreeWhole) {
  ScopedTempDir temp;
  const std::string staged = temp.Join("staged");
  testing::MakeDirectories(JoinPath(staged, "resources"));
  WriteFileOrDie(JoinPath(staged, "resources/app.asar"), "asar");
  ASSERT_TRUE(SyncDirectoryTree(staged));

  testing::MakeDirectories(temp.Join("empty"));
  WriteFileOrDie(temp.Join("file"), "x");
  for (const char* taken : {"empty", "file"}) {
    EXPECT_EQ(MoveDirectoryNoReplace(staged, temp.Join(taken)), MoveResult::kTargetExists) << taken;
    EXPECT_EQ(ReadFileOrDie(JoinPath(staged, "resources/app.asar")), "asar");
  }
  EXPECT_EQ(MoveDirectoryNoReplace(temp.Join("missing"), temp.Join("elsewhere")),
            MoveResult::kFailed);

  ASSERT_TRUE(MakeDirectoryDurably(temp.Join("versions")));
  ASSERT_TRUE(MakeDirectoryDurably(temp.Join("versions")));
  EXPECT_FALSE(MakeDirectoryDurably(temp.Join("file")));
  EXPECT_EQ(MoveDirectoryNoReplace(staged, temp.Join("versions/2")), MoveResult::kMoved);
  EXPECT_FALSE(PathExists(staged));
  EXPECT_EQ(ReadFileOrDie(temp.Join("versions/2/resources/app.asar")), "asar");
}

TEST(DirectoryMoveTest, AFlushThatFailsFailsTheTree) {
  ScopedTempDir temp;
  WriteFileOrDie(temp.Join("a"), "a");
  FaultInjector faults;
  faults.FailAll(FaultCall::kFsync);
  EXPECT_FALSE(SyncDirectoryTree(temp.path()));
}

}  // namespace
}  // namespace vornix::platform
