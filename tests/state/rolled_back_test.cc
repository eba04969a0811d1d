// rolled-back.txt: written whole, read strictly, bounded.

#include "state/rolled_back.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/path.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

// The library's memory of versions marked bad: written whole, read strictly, bounded, and a
// damaged file counts as none rather than as a list someone else chose.
TEST(RolledBackTest, IsRememberedWholeReadStrictlyAndBounded) {
  ScopedTempDir root;
  const std::string path = JoinPath(root.path(), kRolledBackFile);
  std::vector<uint64_t> versions = {99};
  ASSERT_TRUE(ReadRolledBack(root.path(), versions));
  EXPECT_TRUE(versions.empty());

  ASSERT_TRUE(RememberRolledBack(root.path(), 3, versions));
  ASSERT_TRUE(RememberRolledBack(root.path(), 6, versions));
  ASSERT_TRUE(RememberRolledBack(root.path(), 3, versions));
  ASSERT_TRUE(RememberRolledBack(root.path(), 0, versions));
  EXPECT_EQ(ReadFileOrDie(path), "VORNIX-ROLLED-BACK-1\n3\n6\n");
  ASSERT_TRUE(ForgetRolledBack(root.path(), 3, versions));
  std::vector<uint64_t> read;
  ASSERT_TRUE(ReadRolledBack(root.path(), read));
  EXPECT_EQ(read, std::vector<uint64_t>{6});

  for (const char* damaged :
       {"VORNIX-ROLLED-BACK-1\n06\n", "VORNIX-ROLLED-BACK-1\n6", "VORNIX-ROLLED-BACK-1\n0\n",
        "VORNIX-ROLLED-BACK-2\n6\n", "VORNIX-ROLLED-BACK-1\n6 \n", "VORNIX-ROLLED-BACK-1\n\n"}) {
    SCOPED_TRACE(damaged);
    WriteFileOrDie(path, damaged);
    read = {1};
    EXPECT_FALSE(ReadRolledBack(root.path(), read));
    EXPECT_TRUE(read.empty());
  }

  versions.clear();
  for (uint64_t version = 1; version <= kMaxRolledBackVersions + 10; ++version) {
    ASSERT_TRUE(RememberRolledBack(root.path(), version, versions));
  }
  ASSERT_TRUE(ReadRolledBack(root.path(), read));
  ASSERT_EQ(read.size(), kMaxRolledBackVersions);
  EXPECT_EQ(read.front(), 11u);
  EXPECT_EQ(read.back(), kMaxRolledBackVersions + 10);
}

}  // namespace
}  // namespace vornix::testing
