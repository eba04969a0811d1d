// The real bootstrap and tools started by a player, an ordinary user: root's permission override
// would hide every fault that a umask, a mode or another user's file causes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/cleanup.h"
#include "fs/path.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/launcher_install.h"
#include "support/linux/access_list.h"
#include "support/linux/as_player.h"
#include "support/signed_version.h"
#include "sync/object_name.h"

namespace vornix::testing {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class PlayerTest : public InstallFixture {
 protected:
  void SetUp() override {
    VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN();
    InstallFixture::SetUp();
    // One install per player: the player owns all of it.
    player_.emplace();
    player_->Own(root());
  }

  const ScopedPlayer& player() const { return *player_; }

  int StartAsPlayer(const PlayerRunOptions& options = {}) {
    const ProgramResult result = player().Run({BootstrapPath()}, options);
    EXPECT_TRUE(result.exited) << "the bootstrap did not end by itself";
    return result.exit_code;
  }

  // The doctor's JSON report on the install, made by the player.
  nlohmann::json DoctorReport(const PlayerRunOptions& given = {}) {
    PlayerRunOptions options = given;
    options.standard_output = JoinPath(player().home(), "doctor.json");
    player().Run({JoinPath(BinDir(), "vornix-doctor"), "--json", root()}, options);
    return nlohmann::json::parse(ReadFileOrDie(options.standard_output), nullptr, false);
  }

  std::optional<ScopedPlayer> player_;
};

// Under a umask that takes the owner's own read bit the first start made the object directory
// 0300 and could not open it; no later start could either.
TEST_F(PlayerTest, UmaskWithoutOwnerBitsStartsTheFirstTimeAndEveryTimeAfter) {
  for (mode_t mask : {mode_t{0477}, mode_t{0277}, mode_t{0177}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    for (const char* name : {"state.txt", "state.bak"}) unlink(JoinPath(root(), name).c_str());
    const std::string objects = JoinPath(player().runtime(), "vornix");
    std::filesystem::remove_all(objects);
    PlayerRunOptions options;
    options.umask = mask;
    EXPECT_EQ(StartAsPlayer(options), 0) << "first start";
    EXPECT_EQ(ModeOf(objects), 0700u);
    EXPECT_EQ(ModeOf(JoinPath(objects, ObjectName("state", root()).substr(6))), 0600u);
    // The next start must read the state files back, whatever the umask took.
    EXPECT_EQ(ModeOf(StatePath()) & 0600u, 0600u);
    EXPECT_EQ(ModeOf(BackupPath()) & 0600u, 0600u);
    options.umask = 022;
    EXPECT_EQ(StartAsPlayer(options), 0) << "the next start";
    // A directory that an older start (or another program) left without owner bits.
    ASSERT_EQ(chmod(objects.c_str(), 0300), 0);
    EXPECT_EQ(StartAsPlayer(options), 0) << "start on a directory left 0300";
    EXPECT_EQ(ModeOf(objects), 0700u);
  }
  EXPECT_EQ(Launches(1).size(), 12u);
}

// Without XDG_RUNTIME_DIR the objects lived in /tmp/vornix-<uid>, a name any user could make
// first: the player's starts and state calls all failed until root removed it.
TEST_F(PlayerTest, AnotherUserMakingTheOldTmpNameFirstStopsNothing) {
  const std::string taken = "/tmp/vornix-" + std::to_string(player().id());
  struct stat info;
  if (lstat(taken.c_str(), &info) == 0) GTEST_SKIP() << taken << " exists already";
  ScopedPlayer other(kOtherPlayerId);
  const ProgramResult made = other.Run({"/bin/mkdir", "-m", "0700", taken});
  ASSERT_EQ(made.exit_code, 0);
  const Cleanup remove_taken([&] { rmdir(taken.c_str()); });

  PlayerRunOptions options;
  options.runtime_directory = "";
  EXPECT_EQ(StartAsPlayer(options), 0);
  const std::string expected = JoinPath(player().home(), ".vornix-runtime");
  EXPECT_EQ(ModeOf(expected), 0700u);
  // Every program finds the same directory, and so the same lock.
  const nlohmann::json report = DoctorReport(options);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["state_lock"]["object_directory"], expected);
  EXPECT_EQ(report["state_lock"]["status"], "taken");
  PlayerRunOptions quiet = options;
  quiet.standard_output = "/dev/null";
  EXPECT_EQ(player().Run({JoinPath(BinDir(), "vornix-state"), "show", root()}, quiet).exit_code, 0);
  EXPECT_EQ(Launches(1).size(), 1u);
}

// XDG_RUNTIME_DIR or HOME set to a directory every user may write (/tmp, say) let another user
// make the object directory's name first and lock the player out. Such a place is passed over;
// with none left, a state call says why, and not that a wait ran out.
TEST_F(PlayerTest, ARuntimeDirectoryOrHomeThatOthersCanWriteIsPassedOver) {
  ScopedTempDir shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  ScopedPlayer other(kOtherPlayerId);
  for (const char* name : {"vornix", ".vornix-runtime"}) {
    ASSERT_EQ(other.Run({"/bin/mkdir", "-m", "0700", shared.Join(name)}).exit_code, 0);
  }
  PlayerRunOptions options;
  options.runtime_directory = shared.path();
  EXPECT_EQ(StartAsPlayer(options), 0) << "a runtime directory others can write was used";
  EXPECT_EQ(ModeOf(JoinPath(player().home(), ".vornix-runtime")), 0700u);
  EXPECT_EQ(Launches(1).size(), 1u);

  options.environment["HOME"] = shared.path();
  EXPECT_EQ(StartAsPlayer(options), 1);
  options.standard_output = JoinPath(player().home(), "state-output");
  const ProgramResult shown = player().Run(
      {"/bin/sh", "-c", "\"$0\" show \"$1\" 2>&1", JoinPath(BinDir(), "vornix-state"), root()},
      options);
  EXPECT_EQ(shown.exit_code, 1);
  const std::string output = ReadFileOrDie(options.standard_output);
  EXPECT_NE(output.find("the state lock cannot be made or opened (no safe place for the object "
                        "directory: XDG_RUNTIME_DIR " +
                        shared.path() + " is not the user's own with mode 0700"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("HOME " + shared.path() + " can be written by others (every user)"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("not taken in time"), std::string::npos) << output;
  EXPECT_EQ(Launches(1).size(), 1u);
}

// The doctor says which places the object directory passed over and why, and, with none left,
// that no safe place is the reason no start can take the state lock.
TEST_F(PlayerTest, DoctorSaysWhyNoSafeRuntimePlaceIsLeft) {
  ScopedTempDir shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  PlayerRunOptions options;
  options.runtime_directory = shared.path();
  const std::string runtime_fault =
      "XDG_RUNTIME_DIR " + shared.path() + " is not the user's own with mode 0700";
  const nlohmann::json fallback = DoctorReport(options);
  ASSERT_FALSE(fallback.is_discarded());
  EXPECT_EQ(fallback["state_lock"]["object_directory"],
            JoinPath(player().home(), ".vornix-runtime"));
  ASSERT_EQ(fallback["state_lock"]["object_directory_passed_over"].size(), 1u);
  EXPECT_EQ(fallback["state_lock"]["object_directory_passed_over"][0].get<std::string>().rfind(
                runtime_fault, 0),
            0u)
      << fallback["state_lock"];
  EXPECT_EQ(fallback["decision"]["exit_code"], 0);

  options.environment["HOME"] = shared.path();
  const nlohmann::json none = DoctorReport(options);
  ASSERT_FALSE(none.is_discarded());
  EXPECT_EQ(none["decision"]["plan"], "no_lock");
  EXPECT_EQ(none["decision"]["exit_code"], 1);
  EXPECT_GE(none["state_lock"]["object_directory_passed_over"].size(), 2u);
  options.standard_output = JoinPath(player().home(), "doctor.txt");
  player().Run({JoinPath(BinDir(), "vornix-doctor"), root()}, options);
  const std::string text = ReadFileOrDie(options.standard_output);
  EXPECT_NE(text.find("The state lock cannot be made (no safe place for the object directory: " +
                      runtime_fault),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Passed over, as no safe place for it: HOME " + shared.path() +
                      " can be written by others (every user)"),
            std::string::npos)
      << text;
}

// A "#!" launcher started from its hashed descriptor saw /dev/fd/3 as its $0 and kept that
// descriptor open, in itself and in everything it started. Where nobody else can change the
// launcher or a directory on the way to it, it starts by path: its $0 is its path, and nothing
// above descriptor 2 is open. Where others can, a script still runs only as it was checked, from
// its descriptor, and that costs it its $0 and descriptor 3.
TEST_F(PlayerTest, AScriptLauncherSeesItsPathAndInheritsNoDescriptor) {
  const std::string saw = JoinPath(root(), "script-saw");
  const std::string script =
      "#!/bin/sh\n"
      "cd \"$(dirname \"$0\")\" || exit 3\n"
      "{ echo \"$0\"; pwd\n"
      "  for n in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$n ] && echo \"fd $n\"; done\n"
      "  /bin/sh -c 'for n in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$n ] && echo \"child fd $n\"; "
      "done'\n"
      "} > '" +
      saw + "'\nexit 0\n";
  struct Case {
    const char* what;
    uint64_t sequence;
    mode_t directory_mode;
    bool by_path;
  };
  const Case cases[] = {
      {"the baseline", 1, 0755, true},
      {"a signed version", 2, 0755, true},
      {"a signed version in a directory every user can change", 2, 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(saw.c_str());
    if (c.sequence == 1) {
      WriteFileOrDie(JoinPath(VersionDir(1), "launcher.exe"), script);
      WriteState(StateRecord{1, 0, 0, 0, 1, 0});
    } else {
      VersionFiles files = RequiredVersionFiles(2);
      files["launcher.exe"] = script;
      SignedVersionOptions options;
      options.private_key_path = E2ePrivateKeyPath();
      WriteSignedVersion(root(), 2, files, options);
      WriteState(StateRecord{2, 1, 0, 0, 2, 0});
    }
    const std::string directory = VersionDir(c.sequence);
    const std::string launcher = JoinPath(directory, "launcher.exe");
    ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
    player().Own(root());
    ASSERT_EQ(chmod(directory.c_str(), c.directory_mode), 0);
    EXPECT_EQ(StartAsPlayer(), 0);
    std::string expected = "/dev/fd/3\n/dev/fd\nfd 3\nchild fd 3\n";
    if (c.by_path) {
      expected = launcher;
      expected += "\n";
      expected += directory;
      expected += "\n";
    }
    EXPECT_EQ(ReadFileOrDie(saw), expected);
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
  }
}

// A watcher puts another program over launcher.exe the moment the bootstrap closes it after
// hashing it, in a version directory that every user can change: the file that starts must still
// be the one that was hashed.
TEST_F(PlayerTest, ALauncherSwappedAfterItsHashNeverStarts) {
  AddVersion(2, "signal");
  WriteState(StateRecord{2, 1, 0, 0, 2, 0});
  player().Own(root());
  const std::string launcher = JoinPath(VersionDir(2), "launcher.exe");
  const std::string replacement = JoinPath(VersionDir(2), "replacement");
  const std::string replacement_ran = JoinPath(root(), "replacement-ran");
  constexpr int kStarts = 5;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE(start);
    WriteFileOrDie(launcher, ReadFileOrDie(TestLauncherPath()));
    ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
    WriteFileOrDie(replacement, "#!/bin/sh\necho ran >> ../../replacement-ran\n");
    ASSERT_EQ(chmod(replacement.c_str(), 0755), 0);
    player().Own(root());
    ASSERT_EQ(chmod(VersionDir(2).c_str(), 0777), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, launcher.c_str(), IN_CLOSE_NOWRITE), 0);
    std::thread watcher([&] {
      struct pollfd ready = {watch, POLLIN, 0};
      if (poll(&ready, 1, 10000) == 1) rename(replacement.c_str(), launcher.c_str());
    });
    EXPECT_EQ(StartAsPlayer(), 0);
    watcher.join();
    close(watch);
    // Without the swap this start would prove nothing.
    EXPECT_FALSE(std::filesystem::exists(replacement)) << "the watcher never swapped the launcher";
  }
  EXPECT_FALSE(std::filesystem::exists(replacement_ran))
      << "the swapped-in file started " << ReadFileOrDie(replacement_ran).size() / 4 << " times";
  EXPECT_EQ(Launches(2).size(), static_cast<size_t>(kStarts));
}

// Whoever else can change the bootstrap, a tool, versions/1 or a directory on the way to them can
// run code as the player: the doctor names each such path and who can change it.
TEST_F(PlayerTest, DoctorNamesEveryPathThatAnotherUserCanChange) {
  const std::string group = "the members of group " + std::to_string(kOtherPlayerId);
  const std::string other_user = "user " + std::to_string(kOtherPlayerId);
  struct Case {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> share;
    std::string writer;
  };
  const Case cases[] = {
      {"the install root writable by a group", root(),
       [](const std::string& path) {
         ASSERT_EQ(chown(path.c_str(), kPlayerId, kOtherPlayerId), 0);
         ASSERT_EQ(chmod(path.c_str(), 0775), 0);
       },
       group},
      {"the bootstrap writable by every user", BootstrapPath(),
       [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0757), 0); }, "every user"},
      {"a baseline file owned by another user", JoinPath(VersionDir(1), "launcher.exe"),
       [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), kOtherPlayerId, 0), 0); },
       other_user},
      {"a tool of the install writable by every user", JoinPath(root(), "vornix-trust"),
       [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0757), 0); }, "every user"},
      {"versions/ writable by a group", JoinPath(root(), "versions"),
       [](const std::string& path) {
         ASSERT_EQ(chown(path.c_str(), kPlayerId, kOtherPlayerId), 0);
         ASSERT_EQ(chmod(path.c_str(), 0775), 0);
       },
       group},
      // An access list lets another user write though the mode shows only the player's bits.
      {"the install root with an access list entry for another user", root(),
       [](const std::string& path) {
         if (!SetAccessList(path, {{ACL_USER_OBJ, 7, kNoAccessListId},
                                   {ACL_USER, 7, kOtherPlayerId},
                                   {ACL_GROUP_OBJ, 5, kNoAccessListId},
                                   {ACL_MASK, 7, kNoAccessListId},
                                   {ACL_OTHER, 5, kNoAccessListId}})) {
           GTEST_SKIP() << "this file system keeps no access lists";
         }
       },
       other_user},
      // A version other than the baseline runs once a promote makes it current.
      {"a version writable by a group", VersionDir(2),
       [](const std::string& path) {
         ASSERT_EQ(chown(path.c_str(), kPlayerId, kOtherPlayerId), 0);
         ASSERT_EQ(chmod(path.c_str(), 0775), 0);
       },
       group},
      {"a file of a version owned by another user", JoinPath(VersionDir(2), "updater.exe"),
       [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), kOtherPlayerId, 0), 0); },
       other_user},
      // Inside the install, creating a name is the attack (a planted trust.sig or state.new/):
      // the sticky bit, which keeps /tmp safe above the root, protects nothing there.
      {"the install root sticky and writable by every user", root(),
       [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 01757), 0); }, "every user"},
      {"versions/ sticky and writable by every user", JoinPath(root(), "versions"),
       [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 01757), 0); }, "every user"},
      {"state.txt writable by every user", StatePath(),
       [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0646), 0); }, "every user"},
  };
  AddVersion(2, "signal");
  WriteState(StateRecord{2, 1, 0, 0, 2, 0});
  player().Own(root());
  // Every program of the players' component lies in the root beside the bootstrap.
  WriteFileOrDie(JoinPath(root(), "vornix-trust"), "a tool of the install\n");
  // The player's own install under the sticky /tmp, which every user may write: nobody else.
  const nlohmann::json clean = DoctorReport();
  ASSERT_FALSE(clean.is_discarded());
  EXPECT_EQ(clean["shared_writers"], nlohmann::json::array()) << clean["shared_writers"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat before;
    ASSERT_EQ(lstat(c.path.c_str(), &before), 0);
    c.share(c.path);
    if (IsSkipped()) return;
    const nlohmann::json report = DoctorReport();
    ASSERT_FALSE(report.is_discarded());
    const nlohmann::json expected = {{{"path", c.path}, {"writers", {c.writer}}}};
    EXPECT_EQ(report["shared_writers"], expected) << report["shared_writers"];
    PlayerRunOptions text;
    text.standard_output = JoinPath(player().home(), "doctor.txt");
    player().Run({JoinPath(BinDir(), "vornix-doctor"), root()}, text);
    EXPECT_NE(ReadFileOrDie(text.standard_output)
                  .find("Warning: " + c.path + " can be changed by " + c.writer +
                        ": whoever can change it can run code as every player"),
              std::string::npos)
        << ReadFileOrDie(text.standard_output);
    removexattr(c.path.c_str(), "system.posix_acl_access");
    ASSERT_EQ(lchown(c.path.c_str(), before.st_uid, before.st_gid), 0);
    ASSERT_EQ(chmod(c.path.c_str(), before.st_mode & 07777), 0);
  }
}

// The start from the checked file keeps out a file renamed over the launcher, not bytes written
// into it: the doctor names who can write into the launcher, and says when the start is made
// from the descriptor (a script then sees /dev/fd/3 as $0).
TEST_F(PlayerTest, DoctorSaysWhoCanWriteIntoTheLauncherAndHowItStarts) {
  const std::string directory = VersionDir(1);
  const std::string launcher = JoinPath(directory, "launcher.exe");
  struct Case {
    const char* what;
    mode_t launcher_mode;
    mode_t directory_mode;
    nlohmann::json writers;
    bool from_descriptor;
  };
  const Case cases[] = {
      {"nobody else can change it", 0755, 0755, nlohmann::json::array(), false},
      {"every user can write into it", 0757, 0755, {"every user"}, true},
      {"every user can rename over it", 0755, 0757, nlohmann::json::array(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(launcher.c_str(), c.launcher_mode), 0);
    ASSERT_EQ(chmod(directory.c_str(), c.directory_mode), 0);
    const nlohmann::json report = DoctorReport();
    ASSERT_FALSE(report.is_discarded());
    const nlohmann::json& launch = report["decision"]["first_launch"];
    EXPECT_EQ(launch["launcher"], launcher);
    EXPECT_EQ(launch["launcher_writers"], c.writers);
    EXPECT_EQ(launch["started_from_descriptor"], c.from_descriptor);
    PlayerRunOptions text;
    text.standard_output = JoinPath(player().home(), "doctor.txt");
    player().Run({JoinPath(BinDir(), "vornix-doctor"), root()}, text);
    const std::string said = ReadFileOrDie(text.standard_output);
    EXPECT_EQ(said.find("Warning: " + launcher +
                        " can be written into by every user: what they write into it after the "
                        "check runs as the player") != std::string::npos,
              !c.writers.empty())
        << said;
    EXPECT_EQ(said.find("Started from the checked file's open descriptor") != std::string::npos,
              c.from_descriptor)
        << said;
  }
}

// A launcher that the player may run but not read starts from its descriptor as it did by path.
TEST_F(PlayerTest, ALauncherThatMayBeRunButNotReadStarts) {
  ASSERT_EQ(chmod(JoinPath(VersionDir(1), "launcher.exe").c_str(), 0111), 0);
  EXPECT_EQ(StartAsPlayer(), 0);
  EXPECT_EQ(Launches(1).size(), 1u);
}

// An install root the player cannot write: the first start's recovery cannot save, nor can a
// rollback, and the doctor says so with the same exit code.
TEST_F(PlayerTest, ReadOnlyInstallRootFailsEverySaveAndTheDoctorForeseesIt) {
  for (bool roll_back : {false, true}) {
    SCOPED_TRACE(roll_back ? "rollback" : "recovery");
    if (roll_back) {
      AddVersion(2, "signal");
      Damage(2);
      WriteState(StateRecord{2, 1, 0, 0, 2, 0});
      player().Own(root());
    }
    const std::string before = roll_back ? ReadFileOrDie(StatePath()) : "";
    ASSERT_EQ(chmod(root().c_str(), 0555), 0);
    PlayerRunOptions options;
    options.standard_output = JoinPath(player().home(), "doctor.txt");
    const ProgramResult doctor = player().Run(
        {JoinPath(BinDir(), "vornix-doctor"), "--public-key", E2ePublicKeyBlobPath(), root()},
        options);
    const int bootstrap = StartAsPlayer();
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    EXPECT_EQ(bootstrap, 1);
    EXPECT_EQ(doctor.exit_code, 1);
    EXPECT_NE(ReadFileOrDie(options.standard_output).find("cannot create or rename files there"),
              std::string::npos)
        << ReadFileOrDie(options.standard_output);
    if (roll_back) {
      EXPECT_EQ(ReadFileOrDie(StatePath()), before);
    }
  }
  EXPECT_TRUE(Launches(1).empty());
}

}  // namespace
}  // namespace vornix::testing
