#include <cstdio>
#include <cstring>
#include <string>

#include "launch/launcher_ready.h"
#include "manifest/key_fingerprint.h"
#include "platform/refusal.h"
#include "tool_run.h"

namespace {

constexpr char kUsage[] =
    "usage: vornix-ready\n"
    "Signals the launch event named in VORNIX_LAUNCHER_EVENT, telling the bootstrap that the\n"
    "launcher is up. Exit code 0 when the event was signalled, 1 otherwise.\n"
    "  --help     print this text\n"
    "  --version  print the version and the fingerprint of the embedded key\n";

// Keeps the first, most specific reason a check gave.
void KeepFirstReason(void* context, const std::string& reason) {
  auto* kept = static_cast<std::string*>(context);
  if (kept->empty()) *kept = reason;
}

int RunReady(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(vornix::ToolVersionText("vornix-ready").c_str(), stdout);
    return 0;
  }
  if (argc != 1) {
    std::fputs("vornix-ready: takes no arguments (see --help)\n", stderr);
    return 1;
  }
  std::string reason;
  vornix::SetRefusalSink(KeepFirstReason, &reason);
  if (vornix::ReportLauncherReady()) return 0;
  if (reason.empty()) reason = "the launch event could not be signalled";
  std::fprintf(stderr, "vornix-ready: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  return vornix::tools::RunTool("vornix-ready", [&] { return RunReady(argc, argv); });
}
