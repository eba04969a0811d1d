// vornix_place_staged_version as a player: a staged tree that another user owns or can write is
// never moved into versions/, since once promoted it would run that user's code as the player.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/file.h"
#include "support/child_mode.h"
#include "support/launcher_install.h"
#include "support/linux/as_player.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

// Places the staged directory args[1] as version args[2] of the install args[0]; the status is
// the exit code.
VORNIX_CHILD_MODE(place_staged) {
  return vornix_place_staged_version(args.at(0).c_str(), args.at(1).c_str(),
                                     std::stoull(args.at(2)));
}

// An access list that lets the other player write the file: the user, group and other entries
// of mode 0644, a named user entry with read and write, and a mask of read and write. Written as
// the kernel's system.posix_acl_access form; false where the file system keeps no lists.
bool GrantOtherPlayerWrite(const std::string& path) {
  struct Entry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
  };
  constexpr uint32_t kVersion = 2;
  constexpr uint32_t kNoId = 0xffffffff;
  const Entry entries[] = {{0x01, 6, kNoId},
                           {0x02, 6, kOtherPlayerId},
                           {0x04, 4, kNoId},
                           {0x10, 6, kNoId},
                           {0x20, 4, kNoId}};
  std::vector<uint8_t> bytes(sizeof(kVersion) + sizeof(entries));
  std::memcpy(bytes.data(), &kVersion, sizeof(kVersion));
  std::memcpy(bytes.data() + sizeof(kVersion), entries, sizeof(entries));
  return setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

TEST(StagedOwnerTest, ATreeAnotherUserOwnsOrCanWriteIsNotPlaced) {
  VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN();
  const struct {
    const char* name;
    // Changes the staged tree (given its path) after the player was given it; false skips.
    std::function<bool(const std::string& staged)> change;
    vornix_status status;
  } kCases[] = {
      {"the player's own tree", [](const std::string&) { return true; }, VORNIX_OK},
      {"a file that root owns",
       [](const std::string& staged) {
         return chown((staged + "/updater.exe").c_str(), 0, 0) == 0;
       },
       VORNIX_OK},
      {"a file another user owns",
       [](const std::string& staged) {
         return chown((staged + "/updater.exe").c_str(), kOtherPlayerId, kOtherPlayerId) == 0;
       },
       VORNIX_ERROR_STAGED_UNSAFE},
      {"a directory anyone can write",
       [](const std::string& staged) { return chmod((staged + "/resources").c_str(), 0777) == 0; },
       VORNIX_ERROR_STAGED_UNSAFE},
      {"a file its group can write",
       [](const std::string& staged) {
         return chmod((staged + "/launcher.exe").c_str(), 0775) == 0;
       },
       VORNIX_ERROR_STAGED_UNSAFE},
      {"the staged directory itself anyone can write",
       [](const std::string& staged) { return chmod(staged.c_str(), 0777) == 0; },
       VORNIX_ERROR_STAGED_UNSAFE},
      {"a staging directory anyone can write",
       [](const std::string& staged) {
         return chmod(std::filesystem::path(staged).parent_path().c_str(), 0777) == 0;
       },
       VORNIX_ERROR_STAGED_UNSAFE},
      {"a file whose access list lets another user write it",
       [](const std::string& staged) { return GrantOtherPlayerWrite(staged + "/updater.exe"); },
       VORNIX_ERROR_STAGED_UNSAFE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedPlayer player;
    ScopedTempDir install;
    const std::string root = install.path();
    WriteBaseline(root);
    VersionFiles files = RequiredVersionFiles(5);
    files["launcher.exe"] = ReadFileOrDie(TestLauncherPath());
    const std::string written = WriteSignedVersion(root, 5, files);
    InstallTestLauncher(written, "signal");
    const std::string staged = JoinPath(JoinPath(root, "staging"), "5");
    MakeDirectories(JoinPath(root, "staging"));
    std::filesystem::rename(written, staged);
    player.Own(root);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(JoinPath(root, "staging").c_str(), 0700), 0);
    if (!c.change(staged)) {
      std::cerr << "skipped: " << c.name << ": " << std::strerror(errno) << "\n";
      continue;
    }
    const ProgramResult result = player.Run(ChildArgv("place_staged", {root, staged, "5"}));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_EQ(platform::PathExists(JoinPath(root, "versions/5")), c.status == VORNIX_OK);
  }
}

}  // namespace
}  // namespace vornix::testing
