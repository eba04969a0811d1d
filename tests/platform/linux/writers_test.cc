// Who else can change a path on Linux: groups with long member lists, access lists, and every
// directory on the way.

#include "platform/writers.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_mode.h"
#include "support/linux/access_list.h"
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

namespace vornix::platform {
namespace {

using testing::AccessListEntry;
using testing::SetAccessList;

constexpr uint32_t kNoId = testing::kNoAccessListId;

TEST(OtherWritersTest, ReadsTheAccessList) {
  const std::string other = "user " + std::to_string(testing::kOtherPlayerId);
  struct Case {
    const char* what;
    std::vector<AccessListEntry> entries;
    bool names_other;
  };
  const Case cases[] = {
      {"a named user who may write",
       {{ACL_USER_OBJ, 7, kNoId},
        {ACL_USER, 7, testing::kOtherPlayerId},
        {ACL_GROUP_OBJ, 5, kNoId},
        {ACL_MASK, 7, kNoId},
        {ACL_OTHER, 5, kNoId}},
       true},
      {"a named user whose write the mask takes away",
       {{ACL_USER_OBJ, 7, kNoId},
        {ACL_USER, 7, testing::kOtherPlayerId},
        {ACL_GROUP_OBJ, 5, kNoId},
        {ACL_MASK, 5, kNoId},
        {ACL_OTHER, 5, kNoId}},
       false},
      {"a named user who may only read",
       {{ACL_USER_OBJ, 7, kNoId},
        {ACL_USER, 5, testing::kOtherPlayerId},
        {ACL_GROUP_OBJ, 5, kNoId},
        {ACL_MASK, 7, kNoId},
        {ACL_OTHER, 5, kNoId}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir temp;
    const std::string path = temp.Join("launcher.exe");
    testing::WriteFileOrDie(path, "x");
    if (!SetAccessList(path, c.entries)) {
      GTEST_SKIP() << "the file system keeps no access lists: " << strerror(errno);
    }
    std::vector<std::string> writers;
    ASSERT_TRUE(OtherWriters(path, writers));
    const bool named = std::any_of(writers.begin(), writers.end(), [&](const std::string& writer) {
      return writer.rfind(other, 0) == 0;
    });
    EXPECT_EQ(named, c.names_other);
  }
}

// Whoever can rename a directory on the way can put another file at the path: each such
// directory is named, through a symbolic link as well, and a private path names nobody.
TEST(OtherWritersTest, OnPathNamesEveryDirectoryOnTheWay) {
  testing::ScopedTempDir temp;
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
  const std::string shared = temp.Join("shared");
  const std::string versions = temp.Join("shared/versions");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(versions.c_str(), 0755), 0);
  const std::string launcher = versions + "/launcher.exe";
  testing::WriteFileOrDie(launcher, "x");
  std::vector<PathWriters> found;
  ASSERT_TRUE(OtherWritersOnPath(launcher, found));
  EXPECT_TRUE(found.empty()) << found.front().path;

  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_TRUE(OtherWritersOnPath(launcher, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, shared);
  EXPECT_EQ(found[0].writers, std::vector<std::string>{"every user"});

  // The same directory reached through a link from a private place.
  const std::string link = temp.Join("link");
  ASSERT_EQ(symlink(versions.c_str(), link.c_str()), 0);
  ASSERT_TRUE(OtherWritersOnPath(link + "/launcher.exe", found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, shared);

  // A sticky directory keeps others from renaming what they do not own.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_TRUE(OtherWritersOnPath(launcher, found));
  EXPECT_TRUE(found.empty());
  std::vector<std::string> writers;
  ASSERT_TRUE(OtherWriters(shared, writers, StickyDirectories::kCountsAsWritable));
  EXPECT_EQ(writers, std::vector<std::string>{"every user"});

  EXPECT_FALSE(OtherWritersOnPath(temp.Join("missing/launcher.exe"), found));
}

}  // namespace
}  // namespace vornix::platform
