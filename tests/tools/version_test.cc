// Every tool says which release it is and which key it trusts; the bootstrap stays silent.
#include <gtest/gtest.h>

#include <string>

#include "build_info.h"
#include "support/captured_program.h"
#include "support/child_mode.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

TEST(VersionTest, EveryToolPrintsItsVersionAndItsKey) {
  // The build's key: the development key unless VORNIX_PUBLIC_KEY_BLOB named another.
  const std::string key = testing::FileKeyFingerprint(VORNIX_EMBEDDED_KEY_BLOB_PATH);
  const bool development = key == testing::FileKeyFingerprint(std::string(VORNIX_SOURCE_DIR) +
                                                              "/keys/development_public_key.blob");
  for (const char* tool : {"vornix-doctor", "vornix-publish", "vornix-ready"}) {
    SCOPED_TRACE(tool);
    const testing::CapturedResult result =
        testing::RunCapturingOutput({testing::BinDir() + "/" + tool, "--version"});
    EXPECT_EQ(result.exit_code, 0);
    std::string expected = std::string(tool) + " " + kProjectVersion + "\nembedded key: " + key;
    expected += development ? " (development key: not for players)\n" : "\n";
    EXPECT_EQ(result.output, expected);
  }
}

TEST(VersionTest, TheBootstrapExitsOneSilently) {
  testing::CaptureOptions options;
  options.include_standard_error = true;
  const testing::CapturedResult result =
      testing::RunCapturingOutput({testing::BinDir() + "/vornix-bootstrap", "--version"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace vornix
