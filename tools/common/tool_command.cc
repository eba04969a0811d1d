#include "tools/common/tool_command.h"

#include <cstdio>

#include "manifest/key_fingerprint.h"
#include "platform/arguments.h"
#include "tools/common/install_root.h"
#include "tools/common/tool_run.h"
#include "tools/common/tool_version.h"

namespace vornix::tools {

int UsageError(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", tool, message.c_str());
  return kExitUsage;
}

int Failure(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return kExitFailed;
}

std::string WithReason(const std::string& message, const std::string& reason) {
  return reason.empty() ? message : message + " (" + reason + ")";
}

int ParseShowArguments(const char* tool, const std::vector<std::string>& args, ShowArguments& out) {
  std::string given = ".";
  bool root_given = false;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      out.json = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError(tool, "unknown option " + arg);
    } else if (root_given) {
      return UsageError(tool, "show takes one ROOT");
    } else {
      given = arg;
      root_given = true;
    }
  }
  // Resolved only after the loop, so a usage error is reported before a missing directory.
  std::string error;
  if (!ResolveInstallRoot(given, out.root, error)) return Failure(tool, error);
  return kExitOk;
}

int RunToolCommand(int argc, char** argv, const char* tool, const char* usage,
                   const std::vector<ToolCommand>& commands) {
  const auto print_usage = [usage] {
    std::fputs(usage, stdout);
    std::fputs(kRootAndExitCodesUsage, stdout);
  };
  std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return RunTool(tool, [&] {
    if (args.empty()) return UsageError(tool, "a command is needed");
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "--help" || command == "-h") {
      print_usage();
      return kExitOk;
    }
    if (command == "--version") {
      std::fputs(ToolVersionText(tool).c_str(), stdout);
      return kExitOk;
    }
    for (const std::string& arg : args) {
      if (arg == "--help" || arg == "-h") {
        print_usage();
        return kExitOk;
      }
    }
    for (const ToolCommand& known : commands) {
      if (command == known.name) return known.run(args);
    }
    return UsageError(tool, "unknown command " + command);
  });
}

}  // namespace vornix::tools
