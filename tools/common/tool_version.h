#ifndef VORNIX_TOOLS_COMMON_TOOL_VERSION_H_
#define VORNIX_TOOLS_COMMON_TOOL_VERSION_H_

// The --version text of every tool, in one place so that each names the same keys the same way.

#include <string>

namespace vornix {

// What every tool prints for --version: its name and the project's version on the first line,
// the embedded key's fingerprint on the second, marked when it is the development key, and the
// root key's on a third in a build with one.
std::string ToolVersionText(const std::string& tool_name);

}  // namespace vornix

#endif  // VORNIX_TOOLS_COMMON_TOOL_VERSION_H_
