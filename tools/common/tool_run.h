#ifndef VORNIX_TOOLS_COMMON_TOOL_RUN_H_
#define VORNIX_TOOLS_COMMON_TOOL_RUN_H_

// How every tool ends, so that no tool reports success after its output was lost.

#include <functional>

namespace vornix::tools {

// Runs a tool's body and ends the tool the way the common command-line tools end: when standard
// output did not take everything written to it (a write error, or its final flush or close
// failing, as on a full disk, a closed descriptor or a pipe whose reader has gone), the tool says
// so in one line on standard error and exits 1, whatever the body returned, so that a script never
// takes a lost answer for a good one. An exception that leaves the body is reported the same way.
// A standard descriptor that was closed at the start stays unusable (a later file cannot land on
// it and receive the output).
int RunTool(const char* name, const std::function<int()>& body) noexcept;

}  // namespace vornix::tools

#endif  // VORNIX_TOOLS_COMMON_TOOL_RUN_H_
