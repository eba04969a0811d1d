// A bcrypt.dll planted in the install root is loaded by an image that imports it, and never by the
// bootstrap.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fs/path.h"
#include "platform/environment.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"

// Windows looks for a DLL that is not a known DLL in the image's own directory first, and the
// install root is writable by the player. A bcrypt.dll planted there must never be loaded into
// the bootstrap, which loads bcrypt.dll from System32 alone.
namespace vornix {
namespace {

namespace fs = std::filesystem;

// Wine searches as Windows does only when the native DLL is preferred. Wine reads the setting
// from the environment it was started with, so CTest sets it for the whole test program.
constexpr char kPreferNativeBcrypt[] = "bcrypt=n,b";

class PlantedDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string overrides;
    if (!platform::ReadEnvironmentVariable("WINEDLLOVERRIDES", overrides) ||
        overrides != kPreferNativeBcrypt) {
      GTEST_SKIP() << "needs WINEDLLOVERRIDES=" << kPreferNativeBcrypt
                   << " from the start (CTest sets it), or Wine never looks beside the image";
    }
    root_ = temp_.Join("install");
    fs::create_directories(root_);
    fs::copy_file(JoinPath(JoinPath(testing::BinDir(), "planted"), "bcrypt.dll"),
                  JoinPath(root_, "bcrypt.dll"));
  }

  bool PlantedWasLoaded() const { return fs::exists(JoinPath(root_, "bcrypt.dll.loaded")); }

  int Run(const std::string& program, const std::vector<std::string>& arguments) {
    fs::copy_file(JoinPath(testing::BinDir(), program), JoinPath(root_, program));
    std::vector<std::string> argv = {JoinPath(root_, program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testing::CaptureOptions options;
    options.timeout_ms = 60000;
    return testing::RunCapturingOutput(argv, options).exit_code;
  }

  testing::ScopedTempDir temp_;
  std::string root_;
};

TEST_F(PlantedDllTest, AnImageThatImportsBcryptLoadsThePlantedCopy) {
  // The control: the test program imports bcrypt.dll, so the loader takes the one beside it.
  Run("vornix_tests.exe", {"--gtest_list_tests"});
  EXPECT_TRUE(PlantedWasLoaded());
}

TEST_F(PlantedDllTest, TheBootstrapNeverLoadsThePlantedCopy) {
  // A baseline whose launcher cannot start: the bootstrap draws the launch token with bcrypt,
  // fails the start, and ends with 1.
  testing::WriteBaseline(root_);
  EXPECT_EQ(Run("vornix-bootstrap.exe", {}), 1);
  EXPECT_FALSE(PlantedWasLoaded());
}

}  // namespace
}  // namespace vornix
