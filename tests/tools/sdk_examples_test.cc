// The examples of docs/sdk.md, run as they stand: the C examples built against an installed
// package (through find_package and through pkg-config), the shell, Python and Node.js ones
// with the installed tools and library, each launcher started by a real bootstrap.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "fs/path.h"
#include "support/captured_program.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

constexpr int kBuildTimeoutMs = 120000;
const std::string kExamples = std::string(VORNIX_SOURCE_DIR) + "/docs/examples";

// One install of this build tree and the C examples built against it, shared by the tests.
struct Package {
  ScopedTempDir temp;
  std::string prefix = temp.Join("prefix");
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
    // Through pkg-config: the updater against the shared library, the launcher against the
    // static one (its private libraries from --static).
    const std::string with_pkg_config =
        "mkdir -p " + Quoted(pc_build) + " && " + cc + " -o " +
        Quoted(pc_build + "/record_version") + " " + Quoted(c + "/record_version.c") + " $(" +
        pkg_config + " --cflags --libs vornix-client) -Wl,-rpath," + Quoted(p.prefix + "/lib") +
        " && " + cc + " -o " + Quoted(pc_build + "/launcher") + " " + Quoted(c + "/launcher.c") +
        " $(" + pkg_config +
        " --cflags vornix-client) -Wl,-Bstatic -lvornix_client -Wl,-Bdynamic $(" + pkg_config +
        " --static --libs vornix-client | sed 's/-lvornix_client//')";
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
    // The installed tools come first on the PATH that the bootstrap hands to its launcher.
    setenv("PATH", (g_package->prefix + "/bin:" + old_path_).c_str(), 1);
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
  bool SignVersion2WithThePackagesKey() {
    const std::string development = std::string(VORNIX_SOURCE_DIR) + "/keys";
    if (ReadFileOrDie(VORNIX_EMBEDDED_KEY_BLOB_PATH) !=
        ReadFileOrDie(development + "/development_public_key.blob")) {
      return false;
    }
    SignedVersionOptions options;
    options.private_key_path = development + "/development_private_key.pem";
    WriteSignedVersion(root(), 2, RequiredVersionFiles(2), options);
    return true;
  }

  // The bootstrap starts the example as the baseline's launcher. The game client it starts
  // exits with 1, so the bootstrap reports success only when the launcher signalled.
  void ExpectBootstrapSeesReadiness(const std::string& launcher) {
    WriteFileOrDie(JoinPath(VersionDir(1), "launcher.exe"), ReadFileOrDie(launcher));
    WriteFileOrDie(JoinPath(VersionDir(1), "vornix.tarnwick.exe"), "#!/bin/sh\nexit 1\n");
    for (const char* name : {"launcher.exe", "vornix.tarnwick.exe"}) {
      ASSERT_EQ(chmod(JoinPath(VersionDir(1), name).c_str(), 0755), 0);
    }
    EXPECT_EQ(RunBootstrap(), 0) << launcher << " did not signal the launch event";
  }

  std::string old_path_;
};

TEST_F(SdkExamplesTest, TheCUpdaterRecordsAVersionThroughBothPackageForms) {
  SkipWithoutCBuild();
  if (IsSkipped() || HasFatalFailure()) return;
  if (!SignVersion2WithThePackagesKey()) {
    GTEST_SKIP() << "the package embeds a publisher's key; versions cannot be signed for it here";
  }
  for (const char* build : {"cmake-build", "pkg-config-build"}) {
    SCOPED_TRACE(build);
    WriteState(StateRecord{});
    const CapturedResult result =
        RunCapturingOutput({g_package->temp.Join(build) + "/record_version", root(), "2"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "was: current=1 previous=0\nnow: current=2 previous=1 highest=2\n");
    EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 1, 0, 0, 2, 0}));
    EXPECT_EQ(ReadState(BackupPath()), StateRecord{});
  }
  // A version that would not run is not recorded.
  Damage(2);
  WriteState(StateRecord{});
  EXPECT_EQ(
      RunCapturingOutput({g_package->temp.Join("cmake-build") + "/record_version", root(), "2"})
          .exit_code,
      1);
  EXPECT_EQ(ReadState(StatePath()), StateRecord{});
}

TEST_F(SdkExamplesTest, TheCLauncherSignalsTheBootstrap) {
  SkipWithoutCBuild();
  if (IsSkipped() || HasFatalFailure()) return;
  ExpectBootstrapSeesReadiness(g_package->temp.Join("cmake-build/launcher"));
  ExpectBootstrapSeesReadiness(g_package->temp.Join("pkg-config-build/launcher"));
}

TEST_F(SdkExamplesTest, ThePythonUpdaterRecordsAVersion) {
  if (VORNIX_SANITIZED) {
    GTEST_SKIP() << "python3 cannot load the sanitizer build's library without its runtime; the "
                    "plain build runs this";
  }
  if (!SignVersion2WithThePackagesKey()) {
    GTEST_SKIP() << "the package embeds a publisher's key; versions cannot be signed for it here";
  }
  CaptureOptions options;
  options.environment["VORNIX_CLIENT_LIBRARY"] = g_package->prefix + "/lib/libvornix_client.so.1";
  const CapturedResult result = RunCapturingOutput(
      {"/usr/bin/env", "python3", kExamples + "/record_version.py", root(), "2"}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "now: current=2 previous=1 highest=2\n");
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{2, 1, 0, 0, 2, 0}));
}

TEST_F(SdkExamplesTest, TheShellUpdaterRecordsAVersionAndTheShellLauncherSignals) {
  const CapturedResult result =
      RunCapturingOutput({"/bin/sh", kExamples + "/record_version.sh", root(), "5"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "recorded version 5 (previous: 1)\n");
  EXPECT_EQ(ReadState(StatePath()), (StateRecord{5, 1, 0, 0, 5, 0}));

  WriteState(StateRecord{});
  ExpectBootstrapSeesReadiness(kExamples + "/launcher.sh");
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
  EXPECT_EQ(exported, 10u) << "the ten calls of vornix/client.h\n" << symbols.output;
}

// What docs/sdk.md shows is each example file whole, so what the tests above run is what readers
// copy.
TEST(SdkDocumentTest, ShowsEachExampleFileWhole) {
  const std::string doc = ReadFileOrDie(std::string(VORNIX_SOURCE_DIR) + "/docs/sdk.md");
  const struct {
    const char* file;
    const char* fence;
  } kShown[] = {{"c/launcher.c", "c"},          {"c/record_version.c", "c"},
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
