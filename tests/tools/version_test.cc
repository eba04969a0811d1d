// Every tool says which release it is and which key it trusts; the bootstrap stays silent.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "build_info.h"
#include "fs/path.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

TEST(VersionTest, EveryToolPrintsItsVersionAndItsKey) {
  // The build's key: the development key unless VORNIX_PUBLIC_KEY_BLOB named another.
  const std::string key = testing::FileKeyFingerprint(VORNIX_EMBEDDED_KEY_BLOB_PATH);
  // Fingerprints are compared, not paths, so a copy of the development key under another name
  // still counts as it.
  const bool development = key == testing::FileKeyFingerprint(std::string(VORNIX_SOURCE_DIR) +
                                                              "/keys/development_public_key.blob");
  // The list is split at white space, one tool name at a time.
  std::istringstream tools(VORNIX_BUILT_TOOLS);
  int tools_run = 0;
  for (std::string tool; tools >> tool; ++tools_run) {
    SCOPED_TRACE(tool);
    const testing::CapturedResult result = testing::RunCapturingOutput(
        {JoinPath(testing::BinDir(), tool + platform::ExecutableSuffix()), "--version"});
    EXPECT_EQ(result.exit_code, 0);
    std::string expected = tool + " " + kProjectVersion + "\nembedded key: " + key;
    // The warning is expected exactly when the build embeds the development key.
    expected += development ? " (development key: not for players)\n" : "\n";
    EXPECT_EQ(result.output, expected);
  }
  // With an empty list the loop would check nothing and the test would pass, so a minimum number
  // of runs is required.
  EXPECT_GE(tools_run, 3);
}

TEST(VersionTest, TheBootstrapExitsOneSilently) {
  testing::CaptureOptions options;
  // Silence has to cover both streams, and without this an error message could go unseen while the
  // output stayed empty.
  options.include_standard_error = true;
  const testing::CapturedResult result = testing::RunCapturingOutput(
      {JoinPath(testing::BinDir(), std::string("vornix-bootstrap") + platform::ExecutableSuffix()),
       "--version"},
      options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace vornix
