// vornix-trust on the real program, built with the tests' keys: it installs only what the root
// key signed, with a higher serial, and shows which keys count.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fs/path.h"
#include "manifest/trust_statement.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/trust_statement.h"
#include "tools/trust_tool_run.h"

namespace vornix {
namespace {

TEST(TrustToolTest, InstallsWhatTheRootKeySignedAndShowsIt) {
  testing::ScopedTempDir runtime;
  testing::ScopedRuntimeDir runtime_variable(runtime.path());
  testing::ScopedTempDir install;
  testing::ScopedTempDir downloads;
  const auto good = Downloaded(downloads, "good",
                               testing::MakeStatement(2, {{"test", 3}, {"test_second", kNoCap}}));
  const auto older = Downloaded(downloads, "older", testing::MakeStatement(1, {{"test", kNoCap}}));
  const auto forged =
      Downloaded(downloads, "forged", testing::MakeStatement(3, {{"test", kNoCap}}, "test"));
  // The root key's signature over a text that is no statement: refused for its form, and the
  // message must not say that the signature fails.
  testing::SignedStatement misformed = testing::MakeStatement(3, {{"test", kNoCap}});
  misformed.text += "\n";
  misformed.signature = testing::SignBytes(ByteBuffer(misformed.text.begin(), misformed.text.end()),
                                           testing::TestKeyPrivatePath("test_root"));
  const auto wrong_form = Downloaded(downloads, "misformed", misformed);

  // A program with a root key names it in its version text; one without prints what it did.
  const testing::CapturedResult version = RunTrustTool({"--version"});
  EXPECT_NE(version.output.find("\nroot key: " + testing::TestKeyFingerprint("test_root") + "\n"),
            std::string::npos)
      << version.output;

  const testing::CapturedResult none = RunTrustTool({"show", install.path()});
  EXPECT_EQ(none.exit_code, 0) << none.output;
  EXPECT_NE(none.output.find("No trust statement is installed"), std::string::npos) << none.output;

  const testing::CapturedResult installed =
      RunTrustTool({"install", install.path(), good[0], good[1]});
  EXPECT_EQ(installed.exit_code, 0) << installed.output;
  for (const auto& [files, text] :
       {std::pair{older, std::string("serial is not above")},
        std::pair{forged, std::string("(trust.sig does not verify trust.txt with the root key)")},
        std::pair{wrong_form, std::string("(trust.txt line 4 does not begin with \"key=\")")}}) {
    const testing::CapturedResult refused =
        RunTrustTool({"install", install.path(), files[0], files[1]});
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find(text), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("does not verify against"), std::string::npos) << refused.output;
  }

  const testing::CapturedResult shown = RunTrustTool({"show", "--json", install.path()});
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  const nlohmann::json report = nlohmann::json::parse(shown.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << shown.output;
  EXPECT_EQ(report["source"], "statement");
  EXPECT_EQ(report["statement"]["serial"], 2);
  ASSERT_EQ(report["statement"]["keys"].size(), 2u);
  for (const auto& key : report["statement"]["keys"]) {
    if (key["fingerprint"] == testing::TestKeyFingerprint("test")) {
      EXPECT_EQ(key["cap"], 3);
    } else {
      EXPECT_EQ(key["fingerprint"], testing::TestKeyFingerprint("test_second"));
      EXPECT_TRUE(key["cap"].is_null());
    }
  }
}

}  // namespace
}  // namespace vornix
