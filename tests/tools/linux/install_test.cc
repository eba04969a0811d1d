// Installs this build tree into a temporary prefix with `cmake --install`, as a publisher would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fs/path.h"
#include "support/child_mode.h"
#include "support/document_links.h"
#include "support/launcher_install.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;

// Runs the build tree's install step into fresh temporary prefixes and checks what lands there:
// the whole set first, then single components, then prefixes that must be refused. Install hands
// back cmake's exit code, and ExpectProgram and Exists look at the result. The last test registers
// the installed desktop entry in a private environment and follows a link through to the arguments
// the launcher recorded; its steps build on each other in order.
constexpr int kInstallTimeoutMs = 60000;
const char* const kPlayerPrograms[] = {"vornix-bootstrap", "vornix-doctor", "vornix-ready",
                                       "vornix-state", "vornix-trust"};
// publish.md too: the players' documents link to it.
const char* const kPlayerDocuments[] = {"README.md",      "LICENSE",           "docs/install.md",
                                        "docs/doctor.md", "docs/contracts.md", "docs/sdk.md",
                                        "docs/publish.md"};

// An empty component leaves --component out, so cmake installs the components together; "sdk", for
// example, limits it to that part.
int Install(const std::string& prefix, const std::string& component = "") {
  std::vector<std::string> argv = {VORNIX_CMAKE_COMMAND, "--install", testing::BinDir() + "/..",
                                   "--prefix", prefix};
  if (!component.empty()) argv.insert(argv.end(), {"--component", component});
  return testing::RunProgram(argv, kInstallTimeoutMs).exit_code;
}

// stat follows links, so a link to an executable file passes and a dangling one fails. The ASSERT
// leaves only this helper: a caller's loop goes on to the next program.
void ExpectProgram(const std::string& path) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  EXPECT_TRUE(S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0) << path;
  EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << path << " runs with borrowed rights";
}

// Looks at the name itself without following a link, so a dangling link counts as existing. The
// checks for absence rely on this.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

TEST(InstallTest, LaysOutProgramsDocumentsManualPagesAndTheLinkHandler) {
  ScopedTempDir temp;
  // A blank in the prefix must stay inside the one quoted program path of the Exec line.
  const std::string prefix = temp.Join("Vornix Games");
  ASSERT_EQ(Install(prefix), 0);

  std::vector<std::string> programs(std::begin(kPlayerPrograms), std::end(kPlayerPrograms));
  programs.push_back("vornix-publish");
  for (const std::string& program : programs) {
    ExpectProgram(prefix + "/bin/" + program);
    const std::string page = prefix + "/share/man/man1/" + program + ".1";
    ASSERT_TRUE(Exists(page)) << page;
    EXPECT_NE(ReadFileOrDie(page).find(".TH "), std::string::npos) << page;
  }
  // The page is made from the program's own --help text.
  EXPECT_NE(ReadFileOrDie(prefix + "/share/man/man1/vornix-publish.1").find("keyblob"),
            std::string::npos);

  const std::string docs = prefix + "/share/doc/vornix-bootstrap/";
  for (const char* document : kPlayerDocuments) EXPECT_TRUE(Exists(docs + document)) << document;
  EXPECT_NE(ReadFileOrDie(docs + "LICENSE").find("Apache License"), std::string::npos);
  // Every relative link of the documents names a file installed beside them.
  EXPECT_EQ(testing::DeadDocumentLinks(docs), std::vector<std::string>{});

  const std::string entry = ReadFileOrDie(prefix + "/share/applications/vornix-bootstrap.desktop");
  // The line breaks at both ends make this match the whole line. For the prefix /tmp/x/Vornix
  // Games it is Exec="/tmp/x/Vornix Games/bin/vornix-bootstrap" %u; the %u stays outside the
  // quotes because the desktop entry format leaves field codes inside a quoted argument undefined.
  EXPECT_NE(entry.find("\nExec=\"" + prefix + "/bin/vornix-bootstrap\" %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/vornixgame;\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
}

TEST(InstallTest, ComponentsSeparatePlayersFromPublishers) {
  ScopedTempDir temp;
  // Each component gets its own prefix, so no file can be present because another component put it
  // there.
  const std::string players = temp.Join("players");
  ASSERT_EQ(Install(players, "bootstrap"), 0);
  for (const char* program : kPlayerPrograms) {
    ExpectProgram(players + "/bin/" + program);
    EXPECT_TRUE(Exists(players + "/share/man/man1/" + program + ".1")) << program;
  }
  for (const char* document : kPlayerDocuments) {
    EXPECT_TRUE(Exists(players + "/share/doc/vornix-bootstrap/" + document)) << document;
  }
  // The players' documents alone, as they get them, have no dead link.
  EXPECT_EQ(testing::DeadDocumentLinks(players + "/share/doc/vornix-bootstrap"),
            std::vector<std::string>{});
  EXPECT_TRUE(Exists(players + "/share/applications/vornix-bootstrap.desktop"));
  // What a launcher or updater loads at run time, at the path docs/sdk.md gives; not what
  // building against it needs.
  EXPECT_TRUE(Exists(players + "/lib/libvornix_client.so.1"));
  EXPECT_FALSE(Exists(players + "/lib/libvornix_client.so"));
  EXPECT_FALSE(Exists(players + "/include/vornix/client.h"));
  EXPECT_FALSE(Exists(players + "/bin/vornix-publish"));
  EXPECT_FALSE(Exists(players + "/share/man/man1/vornix-publish.1"));

  // The sdk alone is whole all the same: its link names a library it holds itself.
  const std::string sdk = temp.Join("sdk");
  ASSERT_EQ(Install(sdk, "sdk"), 0);
  // Unlike Exists, is_regular_file follows the link, so it is false if the library behind the link
  // is missing.
  EXPECT_TRUE(fs::is_regular_file(sdk + "/lib/libvornix_client.so"));
  EXPECT_TRUE(Exists(sdk + "/lib/cmake/VornixClient/VornixClientConfig.cmake"));

  const std::string publishers = temp.Join("publishers");
  ASSERT_EQ(Install(publishers, "publisher"), 0);
  ExpectProgram(publishers + "/bin/vornix-publish");
  EXPECT_TRUE(Exists(publishers + "/share/man/man1/vornix-publish.1"));
  EXPECT_TRUE(Exists(publishers + "/share/doc/vornix-bootstrap/docs/publish.md"));
  EXPECT_FALSE(Exists(publishers + "/bin/vornix-bootstrap"));
  EXPECT_FALSE(Exists(publishers + "/share/applications"));
}

TEST(InstallTest, RefusesAPrefixTheExecLineCannotCarry) {
  ScopedTempDir temp;
  // In a quoted Exec argument the dollar sign, double quote, backslash and backtick are special,
  // and a percent sign starts a field code. The install must fail on each of them.
  for (const char* name : {"a$HOME", "a%u", "a\"b", "a\\b", "a`b`"}) {
    EXPECT_NE(Install(temp.Join(name)), 0) << name;
  }
}

// install.md's commands for one player, in a scratch XDG_DATA_HOME, and then a vornixgame: link
// opened through xdg-open and through gio: each must start the bootstrap with the link text, so
// that the launcher runs with --resume.
TEST(InstallTest, TheLinkHandlerStartsTheBootstrapWithResume) {
  const std::vector<std::string> tools = {"/usr/bin/update-desktop-database", "/usr/bin/xdg-mime",
                                          "/usr/bin/xdg-open", "/usr/bin/gio"};
  for (const std::string& tool : tools) {
    if (access(tool.c_str(), X_OK) != 0) {
      GTEST_SKIP() << tool << " is missing (Debian packages xdg-utils, desktop-file-utils, "
                   << "libglib2.0-bin)";
    }
  }
  ScopedTempDir temp;
  const std::string prefix = temp.Join("vornix-game");
  ASSERT_EQ(Install(prefix, "bootstrap"), 0);
  const std::string root = prefix + "/bin";
  // The baseline version lives below the folder of the installed programs. Its client and updater
  // are only text; the test launcher's starts are read back from this same folder.
  const std::string baseline = VersionDirectory(root, 1);
  testing::MakeDirectories(baseline);
  testing::WriteFileOrDie(baseline + "/vornix.tarnwick.exe", "client");
  testing::WriteFileOrDie(baseline + "/updater.exe", "updater");
  testing::InstallTestLauncher(baseline, "signal");

  const std::string data = temp.Join("data");
  const std::string runtime = temp.Join("runtime");
  testing::MakeDirectories(data + "/applications");
  testing::MakeDirectories(runtime);
  // The XDG base directory rules want the runtime folder open to its owner alone.
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  // The entry still works from here because its Exec line holds the bootstrap's absolute path.
  fs::copy_file(prefix + "/share/applications/vornix-bootstrap.desktop",
                data + "/applications/vornix-bootstrap.desktop");

  // Standard error is captured too, so a failure shows the tool's message, but a stray warning
  // would also break the exact comparison of the query below. The data and config folders point
  // into the temporary directory, which keeps the machine's own handlers out of the answer. With
  // /bin/false as the browser, xdg-open's fallback fails instead of opening a page.
  testing::CaptureOptions options;
  options.include_standard_error = true;
  options.timeout_ms = 30000;
  // No desktop environment: xdg-open takes its own way, which asks only for a display's name.
  options.environment = {{"XDG_DATA_HOME", data},
                         {"XDG_DATA_DIRS", temp.Join("no-system-data")},
                         {"XDG_CONFIG_HOME", temp.Join("config")},
                         {"XDG_CONFIG_DIRS", temp.Join("no-system-config")},
                         {"XDG_RUNTIME_DIR", runtime},
                         {"XDG_CURRENT_DESKTOP", ""},
                         {"DESKTOP_SESSION", ""},
                         {"KDE_FULL_SESSION", ""},
                         {"GNOME_DESKTOP_SESSION_ID", ""},
                         {"DISPLAY", ""},
                         {"WAYLAND_DISPLAY", "vornix-test"},
                         {"BROWSER", "/bin/false"}};
  auto run = [&](const std::vector<std::string>& argv) {
    const testing::CapturedResult result = testing::RunCapturingOutput(argv, options);
    EXPECT_EQ(result.exit_code, 0) << argv[0] << " " << argv[1] << ": " << result.output;
    return result.output;
  };
  run({"/usr/bin/update-desktop-database", data + "/applications"});
  run({"/usr/bin/xdg-mime", "default", "vornix-bootstrap.desktop", "x-scheme-handler/vornixgame"});
  EXPECT_EQ(run({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/vornixgame"}),
            "vornix-bootstrap.desktop\n");

  // Polls up to 200 times, 50 ms apart, so about 10 seconds, until there are at least starts
  // records. The count begins at 1 and covers the whole test: the start through gio is number 2
  // because the one through xdg-open is still on record.
  auto opened = [&](size_t starts) {
    for (int i = 0; i < 200 && testing::ReadLauncherRecords(baseline).size() < starts; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<testing::LauncherRecord> records = testing::ReadLauncherRecords(baseline);
    // Comes before the size check, so recorded launchers are ended even when the expected start
    // never came.
    testing::KillLaunchers(records);
    if (records.size() < starts) return std::string("no start");
    const testing::LauncherRecord& last = records[starts - 1];
    return last.count("argv.1") ? last.at("argv.1") : std::string("no argument");
  };
  run({"/usr/bin/xdg-open", "vornixgame://resume"});
  EXPECT_EQ(opened(1), "--resume") << "xdg-open";
  // With a handler after the type, gio mime sets the default instead of printing it.
  run({"/usr/bin/gio", "mime", "x-scheme-handler/vornixgame", "vornix-bootstrap.desktop"});
  run({"/usr/bin/gio", "open", "vornixgame://resume"});
  EXPECT_EQ(opened(2), "--resume") << "gio open";
}

}  // namespace
}  // namespace vornix
