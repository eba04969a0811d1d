#ifndef VORNIX_TOOLS_PUBLISH_PUBLISH_TOOL_H_
#define VORNIX_TOOLS_PUBLISH_PUBLISH_TOOL_H_

// The publisher's tool behind its main: its exit codes and the run of one command line.

#include <string>
#include <vector>

namespace vornix::publish {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// Runs the publisher's tool on its arguments (without the program name) and returns the exit
// code. Results go to standard output, refusals and progress to standard error.
int RunPublishTool(const std::vector<std::string>& args);

}  // namespace vornix::publish

#endif  // VORNIX_TOOLS_PUBLISH_PUBLISH_TOOL_H_
