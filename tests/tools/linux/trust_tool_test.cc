// vornix-trust with a Linux root name that is not UTF-8 (Windows names are UTF-16 and always
// decode).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/trust_statement.h"
#include "tools/trust_tool_run.h"

namespace vornix {
namespace {

// A root's name is bytes on Linux, not always UTF-8: the JSON shows such a byte as U+FFFD, as
// vornix-state and the doctor do, rather than ending the tool.
TEST(TrustToolTest, ShowsJsonForARootWhoseNameIsNotUtf8) {
  testing::ScopedTempDir runtime;
  testing::ScopedRuntimeDir runtime_variable(runtime.path());
  testing::ScopedTempDir top;
  testing::ScopedTempDir downloads;
  const std::string root = top.Join("game\xff");
  ASSERT_TRUE(std::filesystem::create_directory(root));
  const auto good = Downloaded(downloads, "good", testing::MakeStatement(2, {{"test", 3}}));
  const testing::CapturedResult installed = RunTrustTool({"install", root, good[0], good[1]});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;

  const testing::CapturedResult shown = RunTrustTool({"show", "--json", root});
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  const nlohmann::json report = nlohmann::json::parse(shown.output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << shown.output;
  EXPECT_EQ(report["statement"]["serial"], 2);
  EXPECT_NE(report["statement"]["path"].get<std::string>().find("game\xef\xbf\xbd"),
            std::string::npos)
      << shown.output;
}

}  // namespace
}  // namespace vornix
