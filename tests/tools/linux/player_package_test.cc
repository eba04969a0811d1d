// The players' Linux archive as a player uses it: unpacked and installed by an unprivileged user
// with a fresh home and no desktop, started through its vornixgame: handler, upgraded, refused an
// older package, and uninstalled with and without the state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/launcher_install.h"
#include "support/linux/as_player.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileOrDie;

// Installs unpacked test archives as a separate player account and checks the files, the desktop
// entries, the link handler and what an uninstall leaves behind. The fixture unpacks three
// versions into the player's home, and the tests drive the install and uninstall scripts through
// Sh, which returns the exit code together with the output. LauncherArgument reads what the
// started launcher recorded, and ExpectNothingLeftNamingIt searches the home through FilesNaming
// once the game is removed. The first test is one long sequence in which each step needs the state
// the one before it left.
const char* const kPrograms[] = {"vornix-bootstrap", "vornix-doctor", "vornix-ready",
                                 "vornix-state", "vornix-trust"};

// The -1 cannot be mistaken for a real exit code, which on Linux lies between 0 and 255.
struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output and error
};

// Links are not followed, so a dangling link left by an uninstall still counts as existing.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Every file or folder under directory (links not followed) whose name below directory or whose
// content holds text, but the paths in kept, what is in them and the folders on the way to them.
std::vector<std::string> FilesNaming(const std::string& directory, const std::string& text,
                                     const std::vector<std::string>& kept) {
  std::vector<std::string> found;
  // With an error code the iterator does not throw: a folder that cannot be opened ends the loop,
  // and the check after it turns that into a test failure. Otherwise an unfinished search would
  // look like an empty result.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    bool is_kept = false;
    bool on_the_way = false;
    for (const std::string& keep : kept) {
      is_kept = is_kept || path == keep;
      // True when path is a folder above keep. The added slash stops /h/bin from passing for a
      // parent of /h/bin2/state.txt.
      on_the_way = on_the_way || keep.rfind(path + "/", 0) == 0;
    }
    if (is_kept) {
      // Keeps the walk out of a kept folder; for a kept file it changes nothing.
      it.disable_recursion_pending();
    } else if (on_the_way) {
      // Passes over only the folder itself; the walk still goes into it. With
      // .local/share/vornix-game/bin/versions kept, the vornix-game folder is not reported for its
      // name, but any other file in it is, because the name test below looks at the whole path
      // under directory and not just the last part.
      continue;
    } else if (path.substr(directory.size()).find(text) != std::string::npos) {
      found.push_back(path);
    } else if (it->is_regular_file() && !it->is_symlink() &&
               ReadFileOrDie(path).find(text) != std::string::npos) {
      // Reached only when the path does not hold the text, so no path is listed twice.
      // is_regular_file follows links, hence the separate test that keeps a link's target from
      // being read.
      found.push_back(path + " (content)");
    }
  }
  if (error) ADD_FAILURE() << "listing " << directory << ": " << error.message();
  return found;
}

// googletest builds a new fixture for each test, so each one has its own ScopedPlayer and unpacks
// the archives again. A skip or a failed ASSERT in SetUp keeps the test body from running.
class PlayerPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN();
    for (const char* tool : {"/usr/bin/xdg-mime", "/usr/bin/xdg-open"}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (Debian package xdg-utils)";
    }
    packages_ = player_.home() + "/packages";
    // The folder the install picks when it is given none; the tests compare its output with this
    // path.
    root_ = player_.home() + "/.local/share/vornix-game";
    applications_ = player_.home() + "/.local/share/applications";
    ASSERT_EQ(Sh("mkdir \"$HOME/packages\"").exit_code, 0);
    // The first test installs 1.0.0, upgrades to 1.1.0 and has 0.9.0 refused. Sh unpacks as the
    // player, so the files belong to that account.
    for (const char* version : {"1.0.0", "1.1.0", "0.9.0"}) {
      const std::string archive =
          std::string(VORNIX_TEST_ARCHIVES) + "/vornix-test-" + version + ".tar.gz";
      ASSERT_EQ(Sh("tar -xzf '" + archive + "' -C \"$HOME/packages\"").exit_code, 0) << archive;
    }
  }

  // Runs a shell command line as the player, in the player's home, with no desktop: no session,
  // no display but a name (which is all xdg-open asks for), no system-wide data or settings.
  Outcome Sh(const std::string& command, const std::string& path = "/usr/bin:/bin") {
    testing::PlayerRunOptions options;
    // An empty XDG_DATA_HOME or XDG_CONFIG_HOME counts as unset, so the defaults below the
    // player's home apply; root_ and applications_ are built on that. The path parameter lets a
    // test hide tools from the scripts.
    options.environment = {{"PATH", path},
                           {"XDG_DATA_HOME", ""},
                           {"XDG_CONFIG_HOME", ""},
                           {"XDG_DATA_DIRS", player_.home() + "/no-system-data"},
                           {"XDG_CONFIG_DIRS", player_.home() + "/no-system-config"},
                           {"XDG_CURRENT_DESKTOP", ""},
                           {"DESKTOP_SESSION", ""},
                           {"KDE_FULL_SESSION", ""},
                           {"GNOME_DESKTOP_SESSION_ID", ""},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", "vornix-test"},
                           {"BROWSER", "/bin/false"}};
    options.timeout_ms = 60000;
    const std::string output = player_.home() + "/.test-output";
    // The braces send the output of the whole command to the file, not just that of its last part:
    // "a && b" becomes cd "$HOME" && { a && b, a line break, then } with the redirection. If cd
    // fails, the command does not run and the file is not created, which is why its existence is
    // checked before it is read.
    const testing::ProgramResult result = player_.Run(
        {"/bin/sh", "-c", "cd \"$HOME\" && { " + command + "\n} >'" + output + "' 2>&1"}, options);
    Outcome outcome;
    // A run that did not exit by itself becomes -1, so it cannot match an expected code.
    outcome.exit_code = result.exited ? result.exit_code : -1;
    outcome.output = Exists(output) ? ReadFileOrDie(output) : "";
    // Deleted after each command, so the captured text, which often names the game, is not found
    // by the search for leftovers.
    fs::remove(output);
    return outcome;
  }

  // The arguments are pasted into a shell line, so a caller has to quote a folder itself. The
  // relative path works because Sh changes to the home first.
  Outcome Install(const std::string& version, const std::string& arguments = "") {
    return Sh("packages/vornix-test-" + version + "/install " + arguments);
  }

  // Returns the file's text with its line break, so callers compare with "1.1.0\n".
  std::string InstalledVersion() {
    const std::string file = root_ + "/share/vornix-game/version";
    return Exists(file) ? ReadFileOrDie(file) : "none";
  }

  // Waits for the starts-th start of the baseline's launcher and returns its first argument.
  std::string LauncherArgument(size_t starts) {
    const std::string baseline = root_ + "/bin/versions/1";
    // Waits about 10 seconds at most. The records lie in the install's versions/1 and add up over
    // the whole test, so the start after the upgrade is number 3 only if the upgrade leaves them
    // in place.
    for (int i = 0; i < 200 && testing::ReadLauncherRecords(baseline).size() < starts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<testing::LauncherRecord> records = testing::ReadLauncherRecords(baseline);
    // Runs before the size check so that no recorded launcher outlives a failed wait.
    testing::KillLaunchers(records);
    if (records.size() < starts) return "no start";
    const testing::LauncherRecord& last = records[starts - 1];
    return last.count("argv.1") ? last.at("argv.1") : "no argument";
  }

  // Nothing in the player's home names the game but what the uninstall was told to keep.
  void ExpectNothingLeftNamingIt(const std::vector<std::string>& kept) {
    std::vector<std::string> skip = kept;
    // The unpacked archives are the test's own and full of the name, so they are left out every
    // time.
    skip.push_back(packages_);
    // File contents are searched as well, so a registration left in a settings file such as
    // mimeapps.list shows up here.
    EXPECT_EQ(FilesNaming(player_.home(), "vornix", skip), std::vector<std::string>());
  }

  testing::ScopedPlayer player_;
  std::string packages_;
  std::string root_;
  std::string applications_;
};

TEST_F(PlayerPackageTest, InstallsStartsThroughTheHandlerUpgradesAndUninstalls) {
  Outcome installed = Install("1.0.0");
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  // Sh merges both output streams, so the equality also demands that the install prints this one
  // line and no warning.
  EXPECT_EQ(installed.output, "Vornix 1.0.0 installed in " + root_ +
                                  "; vornixgame: links start it (registered with xdg-mime).\n");

  // Used twice: every entry must exist now, and after the plain uninstall those outside
  // bin/versions/ must be gone.
  std::vector<std::string> files = {"lib/libvornix_client.so.1",
                                    "share/doc/vornix-bootstrap/LICENSE",
                                    "share/doc/vornix-bootstrap/README.md",
                                    "share/doc/vornix-bootstrap/docs/install.md",
                                    "bin/versions/1/vornix.tarnwick.exe",
                                    "bin/versions/1/updater.exe",
                                    "uninstall"};
  for (const char* program : kPrograms) files.push_back(std::string("bin/") + program);
  files.push_back("bin/versions/1/launcher.exe");
  for (const std::string& file : files) {
    struct stat info;
    ASSERT_EQ(stat((root_ + "/" + file).c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, player_.id()) << file;
  }
  EXPECT_FALSE(Exists(root_ + "/bin/vornix-publish"));
  EXPECT_FALSE(Exists(root_ + "/include"));
  // Nobody else can change anything of the install: that would let them run code as the player.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // fs::status would follow the link and judge its target, and a link's own mode says nothing on
    // Linux.
    if (entry.is_symlink()) continue;
    EXPECT_EQ(fs::status(entry).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none)
        << entry.path();
  }
  for (const char* program : kPrograms) {
    EXPECT_EQ(access((root_ + "/bin/" + program).c_str(), X_OK), 0) << program;
  }

  const std::string handler = ReadFileOrDie(applications_ + "/vornix-bootstrap.desktop");
  const std::string exec = "Exec=" + root_ + "/bin/vornix-bootstrap %u";
  EXPECT_NE(handler.find("\n" + exec + "\n"), std::string::npos) << handler;
  EXPECT_NE(handler.find("\nMimeType=x-scheme-handler/vornixgame;\n"), std::string::npos);
  const std::string menu = ReadFileOrDie(applications_ + "/vornix.desktop");
  // The menu entry has no %u, since a start from the menu carries no link.
  EXPECT_NE(menu.find("\nExec=" + root_ + "/bin/vornix-bootstrap\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("\nCategories=Game;\n"), std::string::npos) << menu;
  const std::string icon = root_ + "/share/vornix-game/vornix.svg";
  EXPECT_NE(menu.find("\nIcon=" + icon + "\n"), std::string::npos) << menu;
  EXPECT_NE(ReadFileOrDie(icon).find("<svg"), std::string::npos);
  EXPECT_EQ(Sh("xdg-mime query default x-scheme-handler/vornixgame").output,
            "vornix-bootstrap.desktop\n");

  // The entry's Exec line as a desktop runs it for a link: %u becomes the link.
  const std::string command = exec.substr(5, exec.size() - 5 - 3) + " vornixgame://resume";
  // command is the Exec line without the 5 characters of "Exec=" and the 3 of " %u", followed by
  // the link. It needs no quotes because this install folder has no blank.
  Outcome started = Sh(command);
  EXPECT_EQ(started.exit_code, 0) << started.output;
  EXPECT_EQ(LauncherArgument(1), "--resume");
  EXPECT_EQ(Sh("xdg-open vornixgame://resume").exit_code, 0);
  EXPECT_EQ(LauncherArgument(2), "--resume") << "xdg-open";

  // What the game wrote: the state of those starts and a version its updater added.
  const std::string bin = root_ + "/bin";
  ASSERT_TRUE(Exists(bin + "/state.txt"));
  ASSERT_TRUE(Exists(bin + "/state.bak"));
  ASSERT_EQ(
      Sh("mkdir -p '" + bin + "/versions/2' && echo v2 >'" + bin + "/versions/2/marker'").exit_code,
      0);
  // Taken after two starts and before the upgrade; the later checks compare with these bytes.
  const std::string state = ReadFileOrDie(bin + "/state.txt");
  const std::string backup = ReadFileOrDie(bin + "/state.bak");
  // A missing file is compared as empty text, so the check can report it and the test goes on to
  // its next step.
  auto expect_state_kept = [&](const char* when) {
    EXPECT_EQ(Exists(bin + "/state.txt") ? ReadFileOrDie(bin + "/state.txt") : "", state) << when;
    EXPECT_EQ(Exists(bin + "/state.bak") ? ReadFileOrDie(bin + "/state.bak") : "", backup) << when;
    EXPECT_TRUE(Exists(bin + "/versions/2/marker")) << when;
  };

  Outcome upgraded = Install("1.1.0");
  EXPECT_EQ(upgraded.exit_code, 0) << upgraded.output;
  EXPECT_NE(upgraded.output.find("over version 1.0.0, its state and versions kept"),
            std::string::npos)
      << upgraded.output;
  EXPECT_EQ(InstalledVersion(), "1.1.0\n");
  expect_state_kept("after the upgrade");
  // This start comes before the later state checks, which still expect the bytes saved earlier. A
  // start that changed either state file would fail them.
  EXPECT_EQ(Sh(command).exit_code, 0);
  EXPECT_EQ(LauncherArgument(3), "--resume") << "after the upgrade";

  for (const char* older : {"1.0.0", "0.9.0"}) {
    // Both the version installed before and one never installed are refused with code 4, and the
    // installed version stays as it was.
    Outcome refused = Install(older);
    EXPECT_EQ(refused.exit_code, 4) << refused.output;
    EXPECT_NE(refused.output.find("--allow-older"), std::string::npos) << refused.output;
    EXPECT_EQ(InstalledVersion(), "1.1.0\n") << older;
  }
  Outcome downgraded = Install("1.0.0", "--allow-older");
  EXPECT_EQ(downgraded.exit_code, 0) << downgraded.output;
  EXPECT_EQ(InstalledVersion(), "1.0.0\n");
  expect_state_kept("after the downgrade");

  Outcome removed = Sh("'" + root_ + "/uninstall'");
  EXPECT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_NE(removed.output.find("its state and versions are kept"), std::string::npos)
      << removed.output;
  expect_state_kept("after the uninstall");
  for (const std::string& file : files) {
    // A plain uninstall keeps the versions folder, so the packaged files of version 1 are exempt.
    if (file.rfind("bin/versions/", 0) != 0) {
      EXPECT_FALSE(Exists(root_ + "/" + file)) << file;
    }
  }
  EXPECT_FALSE(Exists(root_ + "/share"));
  EXPECT_FALSE(Exists(root_ + "/lib"));
  EXPECT_EQ(Sh("xdg-mime query default x-scheme-handler/vornixgame").output, "");
  // The folders above these three paths are tolerated, but anything else left in them is reported.
  ExpectNothingLeftNamingIt({bin + "/state.txt", bin + "/state.bak", bin + "/versions"});

  // Installed again over what the uninstall kept, the game goes on from its state.
  Outcome again = Install("1.0.0");
  EXPECT_EQ(again.exit_code, 0) << again.output;
  expect_state_kept("after installing again");
  // With --remove-state the install folder itself has to go, versions included.
  Outcome purged = Sh("'" + root_ + "/uninstall' --remove-state");
  EXPECT_EQ(purged.exit_code, 0) << purged.output;
  EXPECT_FALSE(Exists(root_));
  EXPECT_EQ(Sh("xdg-mime query default x-scheme-handler/vornixgame").output, "");
  ExpectNothingLeftNamingIt({});
}

TEST_F(PlayerPackageTest, RefusesAFolderAnotherUserCanChangeOrThatHoldsSomethingElse) {
  struct Case {
    const char* what;
    const char* prepare;  // shell commands run as the player in the home
    const char* folder;
    const char* refusal;
  };
  // The second case shares the first one's preparation but names a folder below the open one that
  // does not exist yet, so the install has to check the folders above its target too.
  const Case cases[] = {
      {"a folder every user can write", "mkdir -m 0777 open", "open", "every user"},
      {"a folder on the way every user can write", "mkdir -m 0777 open", "open/game", "every user"},
      {"a folder its group can write", "mkdir -m 0775 shared", "shared", "the members of group"},
      {"a folder with other files", "mkdir photos && echo x >photos/cat.jpg", "photos",
       "holds files and no install of this game"},
      {"a name the desktop entry cannot carry", "", "game%u", "cannot carry safely"},
  };
  for (const Case& c : cases) {
    // Clears the folders of the case before. An empty prepare is replaced by the shell's no-op
    // ":", because a line ending in && would wait for another command.
    ASSERT_EQ(
        Sh(std::string("rm -rf open shared photos && ") + (*c.prepare ? c.prepare : ":")).exit_code,
        0);
    const std::string folder = player_.home() + "/" + c.folder;
    Outcome refused = Install("1.0.0", "'" + folder + "'");
    // Code 3 stands for a refused folder, where an older package gives 4.
    EXPECT_EQ(refused.exit_code, 3) << c.what << ": " << refused.output;
    EXPECT_NE(refused.output.find(c.refusal), std::string::npos)
        << c.what << ": " << refused.output;
    // Neither programs nor desktop entries may be there, so the refusal has to come before these
    // are written.
    EXPECT_FALSE(Exists(folder + "/bin")) << c.what;
    EXPECT_FALSE(Exists(applications_)) << c.what;
  }
}

// A folder with a blank in its path: the Exec line quotes the bootstrap's path, and the uninstall
// still knows the entries for this install's own.
TEST_F(PlayerPackageTest, AFolderWithABlankIsQuotedInTheEntryAndRemovedAgain) {
  const std::string folder = player_.home() + "/My Games/vornix";
  Outcome installed = Install("1.0.0", "'" + folder + "'");
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  // Here the path is in quotes, whereas the default folder without a blank appears bare in the
  // first test.
  EXPECT_NE(ReadFileOrDie(applications_ + "/vornix-bootstrap.desktop")
                .find("\nExec=\"" + folder + "/bin/vornix-bootstrap\" %u\n"),
            std::string::npos);
  Outcome removed = Sh("'" + folder + "/uninstall' --remove-state");
  EXPECT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(Sh("xdg-mime query default x-scheme-handler/vornixgame").output, "");
  ExpectNothingLeftNamingIt({});
}

// Without xdg-mime the install registers the handler with gio, and without either it writes the
// entry all the same, and its one line says that the entry stands alone; the uninstall leaves
// nothing either way.
TEST_F(PlayerPackageTest, WithoutXdgMimeTheHandlerIsRegisteredWithGioOrTheEntryAlone) {
  struct Case {
    const char* extra_tools;
    const char* handler;
  };
  const Case cases[] = {
      {"gio", "vornixgame: links start it (registered with gio)"},
      {"",
       "neither xdg-mime nor gio is here: the desktop entry alone offers it for vornixgame: "
       "links"},
  };
  for (const Case& c : cases) {
    // Leaves out only the gio case when gio is missing; the case with neither tool still runs.
    if (*c.extra_tools != 0 && access("/usr/bin/gio", X_OK) != 0) continue;
    const std::string tools = player_.home() + "/tools";
    // Builds a folder of links to just the listed tools, which then serves as the whole PATH. This
    // command itself runs with the usual PATH, so command -v can find them. The rm clears the
    // previous case's links, or gio would remain for the second one.
    ASSERT_EQ(Sh(std::string("rm -rf tools && mkdir tools && for t in sh cat dirname sed tr ls "
                             "mkdir mktemp find cp mv chmod rm grep rmdir sort awk ") +
                 c.extra_tools + "; do ln -s \"$(command -v $t)\" tools/$t; done")
                  .exit_code,
              0);
    Outcome installed = Sh("packages/vornix-test-1.0.0/install", tools);
    EXPECT_EQ(installed.exit_code, 0) << installed.output;
    // The exact match also shows that the script needs no tool beyond the list: a "not found"
    // message would be part of the output.
    EXPECT_EQ(installed.output, "Vornix 1.0.0 installed in " + root_ + "; " + c.handler + ".\n");
    EXPECT_TRUE(Exists(applications_ + "/vornix-bootstrap.desktop"));
    // The query uses the usual PATH, so xdg-mime confirms what gio registered. Without either tool
    // there is no registration to ask about.
    if (*c.extra_tools != 0) {
      EXPECT_EQ(Sh("xdg-mime query default x-scheme-handler/vornixgame").output,
                "vornix-bootstrap.desktop\n");
    }
    // The uninstall gets the same reduced PATH and so has to clean up without xdg-mime as well.
    Outcome removed = Sh("'" + root_ + "/uninstall' --remove-state", tools);
    EXPECT_EQ(removed.exit_code, 0) << removed.output;
    ExpectNothingLeftNamingIt({tools});
  }
}

}  // namespace
}  // namespace vornix
