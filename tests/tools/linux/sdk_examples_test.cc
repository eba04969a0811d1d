// The examples of docs/sdk.md, run as they stand: the C examples built against an installed
// package (through find_package and through pkg-config), the shell, Python and Node.js ones
// with the installed tools and library, each launcher started by a real bootstrap.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fs/path.h"
#include "platform/directory.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "sync/state_lock.h"

namespace vornix::testing {
namespace {

constexpr int kBuildTimeoutMs = 120000;
const std::string kExamples = std::string(VORNIX_SOURCE_DIR) + "/docs/examples";

// One install of this build tree and the C examples built against it, shared by the tests.
struct Package {
  ScopedTempDir temp;
  std::string prefix = temp.Join("prefix");
  // The players' component alone, as a player's machine has it.
  std::string players = temp.Join("players");
  bool installed = false;
  bool built = false;
};
Package* g_package = nullptr;

int Shell(const std::string& script, int timeout_ms = kBuildTimeoutMs) {
  return RunProgram({"/bin/sh", "-c", script}, timeout_ms).exit_code;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class SdkExamplesTest : public InstallFixture {
 protected:
  static void SetUpTestSuite() {
    g_package = new Package;
    Package& p = *g_package;
    p.installed =
        RunProgram({VORNIX_CMAKE_COMMAND, "--install", BinDir() + "/..", "--prefix", p.prefix},
                   kBuildTimeoutMs)
                .exit_code == 0 &&
        RunProgram({VORNIX_CMAKE_COMMAND, "--install", BinDir() + "/..", "--component", "bootstrap",
                    "--prefix", p.players},
                   kBuildTimeoutMs)
                .exit_code == 0;
    if (!p.installed || VORNIX_SANITIZED) return;
    const std::string c = kExamples + "/c";
    const std::string cmake_build = p.temp.Join("cmake-build");
    const std::string pc_build = p.temp.Join("pkg-config-build");
    const std::string cc = Quoted(VORNIX_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror";
    const std::string pkg_config =
        "PKG_CONFIG_PATH=" + Quoted(p.prefix + "/lib/pkgconfig") + " pkg-config";
    // Through find_package: the examples' own CMakeLists.txt, as docs/sdk.md shows it.
    const std::string with_cmake =
        Quoted(VORNIX_CMAKE_COMMAND) + " -S " + Quoted(c) + " -B " + Quoted(cmake_build) + " -G " +
        Quoted(VORNIX_CMAKE_GENERATOR) + " -DCMAKE_MAKE_PROGRAM=" + Quoted(VORNIX_MAKE_PROGRAM) +
        " -DCMAKE_C_COMPILER=" + Quoted(VORNIX_C_COMPILER) +
        " -DCMAKE_PREFIX_PATH=" + Quoted(p.prefix) + " >/dev/null && " +
        Quoted(VORNIX_CMAKE_COMMAND) + " --build " + Quoted(cmake_build) + " >/dev/null";
    // Through pkg-config, as docs/sdk.md shows it: the updater against the shared library, with
    // the run path to it, the launcher against the static one.
    const std::string with_pkg_config =
        "mkdir -p " + Quoted(pc_build) + " && " + cc + " -o " +
        Quoted(pc_build + "/install_version") + " " + Quoted(c + "/install_version.c") + " $(" +
        pkg_config + " --cflags --libs vornix-client) -Wl,-rpath,\"$(" + pkg_config +
        " --variable=libdir vornix-client)\" && " + cc + " -o " + Quoted(pc_build + "/launcher") +
        " " + Quoted(c + "/launcher.c") + " $(" + pkg_config +
        " --cflags --libs vornix-client-static)";
    p.built = Shell(with_cmake) == 0 && Shell(with_pkg_config) == 0;
  }
  static void TearDownTestSuite() {
    delete g_package;
    g_package = nullptr;
  }

  void SetUp() override {
    const char* path = getenv("PATH");
    old_path_ = path == nullptr ? "/usr/bin:/bin" : path;
    InstallFixture::SetUp();
    ASSERT_TRUE(g_package->installed) << "cmake --install failed";
    WriteState(StateRecord{});
    // An install root holds the players' tools beside the bootstrap, where the examples run
    // them from; nothing comes from the PATH.
    for (const char* tool : {"vornix-ready", "vornix-state"}) {
      const std::string copy = JoinPath(root(), tool);
      WriteFileOrDie(copy, ReadFileOrDie(g_package->players + "/bin/" + tool));
      ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    }
    setenv("PATH", "/usr/bin:/bin", 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    InstallFixture::TearDown();
  }

  void SkipWithoutCBuild() {
    if (VORNIX_SANITIZED) {
      GTEST_SKIP() << "the sanitizer build's library needs its runtime first in the program; the "
                      "plain build runs this";
    }
    ASSERT_TRUE(g_package->built) << "the C examples did not build against the package";
  }

  // The updater examples check the version with the key built into the package, which signs
  // only what its private half signed: the development key's, when that is what was built in.
  bool SignVersion2WithThePackagesKey(const std::string& install_root,
                                      const VersionFiles& files = RequiredVersionFiles(2)) {
    const std::string development = std::string(VORNIX_SOURCE_DIR) + "/keys";
    if (ReadFileOrDie(VORNIX_EMBEDDED_KEY_BLOB_PATH) !=
        ReadFileOrDie(development + "/development_public_key.blob")) {
      return false;
    }
    SignedVersionOptions options;
    options.private_key_path = development + "/development_private_key.pem";
    WriteSignedVersion(install_root, 2, files, options);
    return true;
  }
  bool SignVersion2WithThePackagesKey() { return SignVersion2WithThePackagesKey(root()); }

  // The bootstrap starts the example as the baseline's launcher. The game client it starts
  // exits with 1, so the bootstrap reports success only when the launcher signalled.
  void ExpectBootstrapSeesReadiness(const std::string& launcher) {
    // Replaced, not rewritten: an earlier launcher may still be on its way out.
    std::filesystem::remove(JoinPath(VersionDir(1), "launcher.exe"));
    std::filesystem::remove(BackupPath());
    WriteFileOrDie(JoinPath(VersionDir(1), "launcher.exe"), ReadFileOrDie(launcher));
    WriteFileOrDie(JoinPath(VersionDir(1), "vornix.tarnwick.exe"), "#!/bin/sh\nexit 1\n");
    for (const char* name : {"launcher.exe", "vornix.tarnwick.exe"}) {
      ASSERT_EQ(chmod(JoinPath(VersionDir(1), name).c_str(), 0755), 0);
    }
    EXPECT_EQ(RunBootstrap(), 0) << launcher << " did not signal the launch event";
  }

  // The C launcher confirms its version after it has signalled: waits (bounded) until that
  // confirm has saved (state.bak appears, where none was) and let go of the state lock.
  void WaitForTheLaunchersConfirm() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(BackupPath()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string canonical;
    ASSERT_TRUE(platform::ResolveDirectory(root(), canonical));
    StateLock lock("state", canonical, kStateLockTimeoutMs);
    EXPECT_TRUE(lock.IsHeld());
  }

  std::string old_path_;
};

// The whole sequence of docs/sdk.md with the examples alone: version 2, whose launcher is the C
// example, is staged, checked, moved into place and promoted by the C updater; the bootstrap
// starts it, and its launcher signals and confirms it.
TEST_F(SdkExamplesTest, TheCUpdaterInstallsAVersionAndItsLauncherConfirmsIt) {
  SkipWithoutCBuild();
  if (IsSkipped() || HasFatalFailure()) return;
  // The bootstrap as the players' component ships it, trusting the package's key.
  std::filesystem::remove(BootstrapPath());
  WriteFileOrDie(BootstrapPath(), ReadFileOrDie(g_package->players + "/bin/vornix-bootstrap"));
  ASSERT_EQ(chmod(BootstrapPath().c_str(), 0755), 0);
  for (const char* build : {"cmake-build", "pkg-config-build"}) {
    SCOPED_TRACE(build);
    std::filesystem::remove_all(VersionDir(2));
    WriteState(StateRecord{});
    std::filesystem::remove(BackupPath());
    VersionFiles files = RequiredVersionFiles(2);
    files["launcher.exe"] = ReadFileOrDie(g_package->temp.Join(build) + "/launcher");
    if (!SignVersion2WithThePackagesKey(root(), files)) {
      GTEST_SKIP() << "the package embeds a publisher's key; versions cannot be signed for it";
    }
    // Downloaded into staging/2, execute bit and all.
    const std::string staging = JoinPath(root(), "staging");
    std::filesystem::create_directories(staging);
    std::filesystem::rename(VersionDir(2), JoinPath(staging, "2"));
    ASSERT_EQ(chmod(JoinPath(staging, "2/launcher.exe").c_str(), 0755), 0);

    const CapturedResult result = RunCapturingOutput(
        {g_package->temp.Join(build) + "/install_version", root(), JoinPath(staging, "2"), "2"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "now: current=2 previous=1 pending=2 highest=2\n");
    EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 1, 2, 0, 2, 0}));

    EXPECT_EQ(RunBootstrap(), 0);
    WaitForTheLaunchersConfirm();
    const StateRecord confirmed = {2, 1, 0, 0, 2, 0};
    EXPECT_EQ(ReadState(StatePath()), confirmed);
    EXPECT_EQ(ReadState(BackupPath()), confirmed);
  }
  // A staged version that would not run is neither moved nor recorded.
  std::filesystem::remove_all(VersionDir(2));
  WriteState(StateRecord{});
  ASSERT_TRUE(SignVersion2WithThePackagesKey());
  Damage(2);
  const std::string staged = JoinPath(root(), "staged-2");
  std::filesystem::rename(VersionDir(2), staged);
  CaptureOptions with_reason;
  with_reason.include_standard_error = true;
  const CapturedResult refused = RunCapturingOutput(
      {g_package->temp.Join("cmake-build") + "/install_version", root(), staged, "2"}, with_reason);
  EXPECT_EQ(refused.exit_code, 1);
  // The library's reason names the damaged file and what is wrong with it.
  EXPECT_NE(refused.output.find(": the version would not pass the bootstrap's check (" + staged +
                                "/resources/app.asar: size is "),
            std::string::npos)
      << refused.output;
  EXPECT_TRUE(std::filesystem::is_directory(staged));
  EXPECT_EQ(ReadState(StatePath()), StateRecord{});
}

TEST_F(SdkExamplesTest, TheCLauncherSignalsTheBootstrap) {
  SkipWithoutCBuild();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* build : {"cmake-build", "pkg-config-build"}) {
    // Linked with the static library: it needs no libvornix_client.so at run time.
    EXPECT_NE(Shell("readelf -d " + Quoted(g_package->temp.Join(build) + "/launcher") +
                    " | grep -q 'NEEDED.*libvornix_client'"),
              0)
        << build;
    ExpectBootstrapSeesReadiness(g_package->temp.Join(build) + "/launcher");
    WaitForTheLaunchersConfirm();
    EXPECT_EQ(ReadState(BackupPath()), StateRecord{}) << build;
  }
}

// A program that links the shared library alone finds the package on a machine without
// OpenSSL's development files: only the static library needs them, and asking for the component
// "static" says so.
TEST_F(SdkExamplesTest, TheSharedLibraryAloneNeedsNoOpenSsl) {
  SkipWithoutCBuild();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string project = g_package->temp.Join("shared-only");
  ASSERT_EQ(Shell("mkdir -p " + Quoted(project)), 0);
  WriteFileOrDie(project + "/CMakeLists.txt",
                 "cmake_minimum_required(VERSION 3.25)\n"
                 "project(shared_only LANGUAGES C)\n"
                 "find_package(VornixClient 1 REQUIRED ${COMPONENTS})\n"
                 "add_executable(install_version " +
                     kExamples +
                     "/c/install_version.c)\n"
                     "target_link_libraries(install_version PRIVATE VornixClient::client)\n");
  const std::string configure = Quoted(VORNIX_CMAKE_COMMAND) + " -S " + Quoted(project) + " -G " +
                                Quoted(VORNIX_CMAKE_GENERATOR) +
                                " -DCMAKE_MAKE_PROGRAM=" + Quoted(VORNIX_MAKE_PROGRAM) +
                                " -DCMAKE_C_COMPILER=" + Quoted(VORNIX_C_COMPILER) +
                                " -DCMAKE_PREFIX_PATH=" + Quoted(g_package->prefix) +
                                " -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON >/dev/null 2>&1";
  EXPECT_EQ(Shell(configure + " -B " + Quoted(project + "/build") + " && " +
                  Quoted(VORNIX_CMAKE_COMMAND) + " --build " + Quoted(project + "/build") +
                  " >/dev/null 2>&1"),
            0);
  EXPECT_NE(Shell(configure + " -B " + Quoted(project + "/static") + " -DCOMPONENTS=static"), 0);
}

// On a player's machine: the install root is the players' component's bin/, and the example
// finds the library that component installs, with no variable and no search path to help.
TEST_F(SdkExamplesTest, ThePythonUpdaterPromotesAVersionWithThePlayersLibrary) {
  if (VORNIX_SANITIZED) {
    GTEST_SKIP() << "python3 cannot load the sanitizer build's library without its runtime; the "
                    "plain build runs this";
  }
  const std::string players_root = g_package->players + "/bin";
  WriteBaseline(players_root);
  if (!SignVersion2WithThePackagesKey(players_root)) {
    GTEST_SKIP() << "the package embeds a publisher's key; versions cannot be signed for it here";
  }
  WriteFileOrDie(JoinPath(players_root, "state.txt"), StateFileBytes(StateRecord{}));
  CaptureOptions options;
  options.environment["LD_LIBRARY_PATH"] = "";
  options.environment["VORNIX_CLIENT_LIBRARY"] = "";
  const CapturedResult result = RunCapturingOutput(
      {"/usr/bin/env", "python3", kExamples + "/record_version.py", players_root, "2"}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "now: current=2 previous=1 pending=2\n");
  EXPECT_EQ(ReadState(JoinPath(players_root, "state.txt")), (StateRecord{2, 1, 2, 0, 2, 0}));
}

TEST_F(SdkExamplesTest, TheShellUpdaterPromotesAVersionAndTheShellLauncherSignals) {
  ExpectBootstrapSeesReadiness(kExamples + "/launcher.sh");
  if (!SignVersion2WithThePackagesKey()) {
    GTEST_SKIP() << "the package embeds a publisher's key; versions cannot be signed for it here";
  }
  WriteState(StateRecord{});
  const CapturedResult result =
      RunCapturingOutput({"/bin/sh", kExamples + "/record_version.sh", root(), "2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "promoted version 2 (previous: 1, pending: 2)\n");
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 1, 2, 0, 2, 0}));
}

// The shared library exports its C interface and nothing else, so its copy of the C++ code can
// never meet the host program's own symbols.
TEST_F(SdkExamplesTest, TheSharedLibraryExportsOnlyTheCInterface) {
  const CapturedResult symbols =
      RunCapturingOutput({"/usr/bin/env", "nm", "-D", "--defined-only", "--format=posix",
                          g_package->prefix + "/lib/libvornix_client.so"});
  ASSERT_EQ(symbols.exit_code, 0);
  size_t exported = 0;
  size_t at = 0;
  while (at < symbols.output.size()) {
    const size_t end = symbols.output.find('\n', at);
    const std::string line = symbols.output.substr(at, end - at);
    at = end == std::string::npos ? symbols.output.size() : end + 1;
    if (line.empty()) continue;
    EXPECT_EQ(line.rfind("vornix_", 0), 0u) << line;
    ++exported;
  }
  // Every call the header declares, counted as the Windows build's .def file lists them.
  const std::string header =
      ReadFileOrDie(std::string(VORNIX_SOURCE_DIR) + "/include/vornix/client.h");
  const std::regex declaration("[ *]vornix_[a-z_]+\\(");
  const size_t declared = static_cast<size_t>(std::distance(
      std::sregex_iterator(header.begin(), header.end(), declaration), std::sregex_iterator()));
  EXPECT_EQ(exported, declared) << "the calls of vornix/client.h\n" << symbols.output;
}

// What docs/sdk.md shows is each example file whole, so what the tests above run is what readers
// copy.
TEST(SdkDocumentTest, ShowsEachExampleFileWhole) {
  const std::string doc = ReadFileOrDie(std::string(VORNIX_SOURCE_DIR) + "/docs/sdk.md");
  const struct {
    const char* file;
    const char* fence;
  } kShown[] = {{"c/launcher.c", "c"},          {"c/install_version.c", "c"},
                {"c/CMakeLists.txt", "cmake"},  {"launcher.sh", "sh"},
                {"record_version.sh", "sh"},    {"launcher.js", "js"},
                {"record_version.py", "python"}};
  for (const auto& shown : kShown) {
    const std::string block = std::string("```") + shown.fence + "\n" +
                              ReadFileOrDie(kExamples + "/" + shown.file) + "```";
    EXPECT_NE(doc.find(block), std::string::npos) << shown.file << " is not shown as it is";
  }
}

TEST_F(SdkExamplesTest, TheNodeLauncherSignalsTheBootstrap) {
  ExpectBootstrapSeesReadiness(kExamples + "/launcher.js");
}

}  // namespace
}  // namespace vornix::testing
