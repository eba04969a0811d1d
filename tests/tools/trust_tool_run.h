#ifndef VORNIX_TESTS_TOOLS_TRUST_TOOL_RUN_H_
#define VORNIX_TESTS_TOOLS_TRUST_TOOL_RUN_H_

// What the vornix-trust tests of both platforms share: the tool's run and the statement files an
// updater would download.

#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/trust_statement.h"

namespace vornix {

// vornix-trust-test with args, its standard error in the output.
inline testing::CapturedResult RunTrustTool(std::vector<std::string> args) {
  // Callers pass only the tool's arguments, and the program's path goes in front.
  args.insert(args.begin(), JoinPath(testing::BinDir(), std::string("vornix-trust-test") +
                                                            platform::ExecutableSuffix()));
  testing::CaptureOptions options;
  options.include_standard_error = true;
  return testing::RunCapturingOutput(args, options);
}

// The statement's two files, outside the install, as an updater downloads them.
inline std::vector<std::string> Downloaded(const testing::ScopedTempDir& dir,
                                           const std::string& name,
                                           const testing::SignedStatement& statement) {
  testing::WriteFileOrDie(dir.Join(name + ".txt"), statement.text);
  // The signature is written as its raw bytes, with no text encoding.
  testing::WriteFileOrDie(dir.Join(name + ".sig"),
                          std::string(statement.signature.begin(), statement.signature.end()));
  // The text comes first and the signature second; callers pass them on by index in that order.
  return {dir.Join(name + ".txt"), dir.Join(name + ".sig")};
}

}  // namespace vornix

#endif  // VORNIX_TESTS_TOOLS_TRUST_TOOL_RUN_H_
