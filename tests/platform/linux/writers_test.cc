#include "platform/writers.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_mode.h"
#include "support/linux/as_player.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

constexpr gid_t kCrowdGroupId = 4343;
constexpr int kNoPrivateGroupFile = 77;

// Over 16 KiB of member names: more than a fixed buffer of that size holds.
std::string CrowdGroupLine() {
  std::string line = "crowd:x:" + std::to_string(kCrowdGroupId) + ":";
  for (int member = 0; member < 2000; ++member) {
    line += (member == 0 ? "" : ",") + std::string("member") + std::to_string(10000 + member);
  }
  return line + "\n";
}

// args: a group file to see as /etc/group, a path. In a mount namespace of its own, so that no
// other process sees the group; as a player, since the answer must not rest on root's rights.
VORNIX_CHILD_MODE(writers_under_group_file) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(args[0].c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
    return kNoPrivateGroupFile;
  }
  const gid_t player = testing::kPlayerId;
  if (setgroups(0, nullptr) != 0 || setresgid(player, player, player) != 0 ||
      setresuid(player, player, player) != 0) {
    return 2;
  }
  std::vector<std::string> writers;
  if (!OtherWriters(args[1], writers)) return 3;
  const std::string named = "the members of group " + std::to_string(kCrowdGroupId) + " (crowd)";
  return std::find(writers.begin(), writers.end(), named) != writers.end() ? 0 : 1;
}

TEST(OtherWritersTest, NamesAGroupWhoseMemberListIsLong) {
  VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN();
  testing::ScopedTempDir temp;
  const std::string group_file = temp.Join("group");
  testing::WriteFileOrDie(group_file, testing::ReadFileOrDie("/etc/group") + CrowdGroupLine());
  const std::string shared = temp.Join("shared");
  testing::WriteFileOrDie(shared, "x");
  ASSERT_EQ(chown(shared.c_str(), 0, kCrowdGroupId), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0664), 0);
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);

  const testing::ProgramResult result = testing::RunProgram(
      testing::ChildArgv("writers_under_group_file", {group_file, shared}), 30000);
  ASSERT_TRUE(result.exited);
  if (result.exit_code == kNoPrivateGroupFile) GTEST_SKIP() << "no mount namespace of its own";
  EXPECT_EQ(result.exit_code, 0) << "the group is not named by its name";
}

}  // namespace
}  // namespace vornix::platform
