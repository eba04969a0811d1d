#ifndef VORNIX_TOOLS_COMMON_TOOL_COMMAND_H_
#define VORNIX_TOOLS_COMMON_TOOL_COMMAND_H_

// What the tools with commands (vornix-state, vornix-trust) share: the exit codes, the one-line
// reports, the "show" arguments and the entry that picks a command.

#include <string>
#include <vector>

namespace vornix::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The one-line reports of a tool with commands on standard error: a usage error (exit 2) and a
// refusal (exit 1).
int UsageError(const char* tool, const std::string& message);
int Failure(const char* tool, const std::string& message);

// "message (reason)", or the message alone when the library gave no reason.
std::string WithReason(const std::string& message, const std::string& reason);

// The arguments of a "show [--json] [ROOT]" command, the root resolved as the bootstrap finds
// its own (ROOT defaults to the current directory).
struct ShowArguments {
  bool json = false;
  std::string root;
};
// kExitOk with out filled, or the exit code of the usage error or refusal it has reported.
int ParseShowArguments(const char* tool, const std::vector<std::string>& args, ShowArguments& out);

// What every tool with commands says last in its usage, after its own text: what ROOT is and
// what its exit codes mean.
inline constexpr char kRootAndExitCodesUsage[] =
    "ROOT is the install root, the directory of vornix-bootstrap (default: the current\n"
    "directory). Exit code 0 on success, 1 with one line on standard error saying why, 2 for a\n"
    "usage error.\n";

struct ToolCommand {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

// The entry of a tool with commands: --help or -h anywhere prints usage (followed by
// kRootAndExitCodesUsage), --version the tool's
// version and key, and otherwise the first argument names the command run on the rest; run
// through RunTool, so that output that did not reach standard output ends the tool with 1. The
// arguments are taken through platform::ProgramArguments: on Windows the narrow argv would turn a
// root outside the ANSI code page into another name.
int RunToolCommand(int argc, char** argv, const char* tool, const char* usage,
                   const std::vector<ToolCommand>& commands);

}  // namespace vornix::tools

#endif  // VORNIX_TOOLS_COMMON_TOOL_COMMAND_H_
