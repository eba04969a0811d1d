// A tree of this user passes the owner check, and one that cannot be examined is refused, on both
// platforms.

#include "platform/tree_owner.h"

#include <gtest/gtest.h>

#include <string>

#include "base/refusal.h"
#include "fs/path.h"
#include "platform/fault.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

// A tree this user made is its own; one whose owner or access cannot be read is refused, with the
// reason, on both systems (the refusals of other owners and writers are tested as a player on
// Linux and with an access list on Windows).
TEST(TreeOwnerTest, ATreeOfThisUserIsItsOwnAndOneThatCannotBeExaminedIsRefused) {
  testing::ScopedTempDir base;
  const std::string tree = JoinPath(base.path(), "tree");
  ASSERT_TRUE(MakeOwnDirectory(tree));
  ASSERT_TRUE(MakeOwnDirectory(tree));
  testing::MakeDirectories(JoinPath(tree, "resources"));
  testing::WriteFileOrDie(JoinPath(JoinPath(tree, "resources"), "app.asar"), "app");
  EXPECT_TRUE(OnlyOwnerCanChangeTree(tree));
  EXPECT_TRUE(OnlyOwnerCanChangeDirectory(tree));
  testing::WriteFileOrDie(JoinPath(base.path(), "file"), "");
  EXPECT_FALSE(MakeOwnDirectory(JoinPath(base.path(), "file")));

  testing::FaultInjector faults;
  faults.FailAll(FaultCall::kStat);
  RefusalListener refusals;
  EXPECT_FALSE(OnlyOwnerCanChangeTree(tree));
  EXPECT_FALSE(refusals.First().empty());
}

}  // namespace
}  // namespace vornix::platform
