/*
 * Signals the launch event through ReportLauncherReady and turns its answer into the exit code;
 * --help and --version are served first and signal nothing.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "launch/launcher_ready.h"
#include "manifest/key_fingerprint.h"
#include "platform/arguments.h"
#include "tools/common/tool_command.h"
#include "tools/common/tool_run.h"
#include "tools/common/tool_version.h"

namespace {

constexpr char kUsage[] =
    "usage: vornix-ready\n"
    "Signals the launch event named in VORNIX_LAUNCHER_EVENT, telling the bootstrap that the\n"
    "launcher is up. Exit code 0 when the event was signalled, 1 otherwise.\n"
    "  --help     print this text\n"
    "  --version  print the version and the fingerprint of the embedded key\n";

int RunReady(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[1] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 2 && args[1] == "--version") {
    std::fputs(vornix::ToolVersionText("vornix-ready").c_str(), stdout);
    return 0;
  }
  // args[0] is the program's name, so a size of 1 means no arguments. "--help extra" has size 3,
  // misses both tests above and is refused here.
  if (args.size() != 1) {
    std::fputs("vornix-ready: takes no arguments (see --help)\n", stderr);
    return 1;
  }
  // Has to exist before the call below, so that First can give the reason heard during it, or the
  // fallback text when none was heard.
  vornix::RefusalListener refusals;
  if (vornix::ReportLauncherReady()) return 0;
  std::fprintf(stderr, "vornix-ready: %s\n",
               refusals.First("the launch event could not be signalled").c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vornix::platform::ProgramArguments(argc, argv);
  return vornix::tools::RunTool("vornix-ready", [&] { return RunReady(args); });
}
