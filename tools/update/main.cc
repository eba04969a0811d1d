// vornix-update: updates the install it lies in (or ROOT) to the newest version of its channel,
// through the client library's vornix_update.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/entry.h"
#include "fs/decimal.h"
#include "fs/path.h"
#include "platform/arguments.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "tools/common/install_root.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_command.h"
#include "tools/common/tool_run.h"
#include "tools/common/tool_version.h"
#include "vornix/client.h"

namespace {

constexpr char kToolName[] = "vornix-update";

constexpr char kUsage[] =
    "usage: vornix-update [--channel URL]... [--json] [--keep N] [ROOT]\n"
    "       vornix-update --help | --version\n"
    "\n"
    "Updates the install to the newest version of its channel: checks the channel's signed\n"
    "pointer and the version's manifest, fetches only what no installed version holds, stages,\n"
    "verifies, places and promotes it; the new version's launcher confirms it. Then removes\n"
    "versions no rollback needs (current, previous and the baseline stay, and --keep N more).\n"
    "\n"
    "--channel URL  the channel's address (http://, https:// or file://); several are tried in\n"
    "               order. Default: ROOT/channel.txt, else the address this build was made with.\n"
    "--json         progress events and a result object on standard output, one per line.\n"
    "ROOT           the install root (default: the directory of this program when a bootstrap\n"
    "               lies beside it, else the current directory).\n"
    "Exit code 0 when updated or already the newest (the last line says which), 1 with one line\n"
    "saying why, 2 for a usage error.\n";

// The strings go out both as the "phase" value of the JSON events and as the label of the terminal
// line, so changing one changes what readers of --json see. The longest, "downloading", has 11
// characters, the width ShowProgress pads labels to. A phase value without a case falls through to
// "working".
const char* PhaseName(vornix_update_phase phase) {
  switch (phase) {
    case VORNIX_UPDATE_CHECKING:
      return "checking";
    case VORNIX_UPDATE_DOWNLOADING:
      return "downloading";
    case VORNIX_UPDATE_BUILDING:
      return "building";
    case VORNIX_UPDATE_VERIFYING:
      return "verifying";
    case VORNIX_UPDATE_INSTALLING:
      return "installing";
  }
  return "working";
}

// Below 1 MiB the unit is KiB, even for tiny counts: 0 gives "0.0 KiB", 1536 gives "1.5 KiB" and
// 1048576 gives "1.0 MiB". The largest uint64_t needs 20 characters, so 32 are enough.
std::string Size(uint64_t bytes) {
  char text[32];
  if (bytes >= 1024ULL * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  }
  return text;
}

// State that lasts from one progress callback to the next. Run owns it and hands its address to
// vornix_update_run as the user pointer, then reads line_open once the update has returned.
struct Display {
  bool json = false;
  bool terminal = false;
  vornix_update_phase phase = VORNIX_UPDATE_CHECKING;
  // Restarted at each phase change and used for the rate, while start stays fixed and gives
  // elapsed_ms for the whole run.
  std::chrono::steady_clock::time_point phase_start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // True once a progress line without a newline is on standard error; Run then ends that line
  // before anything else is printed.
  bool line_open = false;
};

void ShowProgress(const vornix_update_progress* progress, void* user) {
  auto& display = *static_cast<Display*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (progress->phase != display.phase) {
    display.phase = progress->phase;
    display.phase_start = now;
  }
  const double seconds = std::chrono::duration<double>(now - display.phase_start).count();
  // During the first 0.05 seconds of a phase the rate is 0, since dividing by a tiny time would
  // give a wild figure. After that, 10 MiB done in 4 seconds gives 2.5 MiB/s.
  const double rate = seconds > 0.05 ? static_cast<double>(progress->bytes_done) / seconds : 0;
  if (display.json) {
    nlohmann::ordered_json event = {
        {"event", "progress"},
        {"phase", PhaseName(progress->phase)},
        {"bytes_done", progress->bytes_done},
        {"bytes_total", progress->bytes_total},
        {"files_done", progress->files_done},
        {"files_total", progress->files_total},
        {"bytes_per_second", static_cast<uint64_t>(rate)},
        {"elapsed_ms",
         std::chrono::duration_cast<std::chrono::milliseconds>(now - display.start).count()}};
    // dump() without an indent keeps the event on one line, and the flush lets a program reading a
    // pipe see it at once.
    std::cout << event.dump() << "\n" << std::flush;
    return;
  }
  // With standard error sent to a file or pipe nothing is drawn, so logs do not fill with carriage
  // returns and bars.
  if (!display.terminal) return;
  // Without a total there is no fraction to draw. The 60 blanks wipe what a longer earlier line
  // left behind.
  if (progress->bytes_total == 0) {
    std::fprintf(stderr, "\r%-11s ...%60s", PhaseName(progress->phase), "");
    std::fflush(stderr);
    display.line_open = true;
    return;
  }
  constexpr int kBarWidth = 30;
  const double fraction =
      progress->bytes_total == 0
          ? 0.0
          : static_cast<double>(progress->bytes_done) / static_cast<double>(progress->bytes_total);
  // The cast rounds down, so 99% fills 29 of 30 cells and the bar is full only when the fraction
  // reaches 1.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '-');
  std::string left = "";
  // Both tests are needed: a zero rate cannot be divided by, and the unsigned subtraction would
  // wrap if done exceeded total. With 150 MiB left at 2 MiB/s, 75 seconds shows as "1m15s left".
  if (rate > 0 && progress->bytes_total > progress->bytes_done) {
    const auto remaining = static_cast<uint64_t>(
        static_cast<double>(progress->bytes_total - progress->bytes_done) / rate);
    left = ", " + std::to_string(remaining / 60) + "m" + std::to_string(remaining % 60) + "s left";
  }
  std::fprintf(stderr, "\r%-11s [%s] %s / %s, %s/s%s   ", PhaseName(progress->phase), bar.c_str(),
               Size(progress->bytes_done).c_str(), Size(progress->bytes_total).c_str(),
               Size(static_cast<uint64_t>(rate)).c_str(), left.c_str());
  std::fflush(stderr);
  display.line_open = true;
}

// The install root when none is given: where this program lies, when a bootstrap is beside it.
std::string DefaultRoot() {
  std::string directory = vornix::InstallRoot();
  for (const char* name : {"vornix-bootstrap", "vornix-bootstrap.exe"}) {
    if (!directory.empty() && vornix::platform::PathExists(vornix::JoinPath(directory, name))) {
      return directory;
    }
  }
  // The error_code overload does not throw; on failure the path is empty, and that empty string
  // goes on to ResolveInstallRoot.
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

// Arguments are handled strictly left to right, so --help or --version wins over whatever follows
// it, but a bad argument before it is reported first.
int Run(const std::vector<std::string>& args) {
  Display display;
  std::vector<std::string> channels;
  std::string root_argument;
  uint64_t keep = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return vornix::tools::kExitOk;
    }
    if (arg == "--version") {
      std::cout << vornix::ToolVersionText(kToolName);
      return vornix::tools::kExitOk;
    }
    if (arg == "--json") {
      display.json = true;
    } else if (arg == "--channel" || arg == "--keep") {
      if (i + 1 == args.size()) return vornix::tools::UsageError(kToolName, arg + " needs a value");
      // Taking the value advances i, so the loop does not see it again as an argument of its own.
      // arg is still bound to the option's element.
      const std::string& value = args[++i];
      if (arg == "--channel") {
        if (value.empty()) return vornix::tools::UsageError(kToolName, "--channel needs a URL");
        // The limit of 1000 also makes the later cast of keep to unsigned lossless. When --keep is
        // repeated, the last one counts.
        channels.push_back(value);
      } else if (vornix::ReadDecimal(value, 1000, vornix::LeadingZeros::kRefused, keep) !=
                 vornix::DecimalForm::kNumber) {
        return vornix::tools::UsageError(kToolName, "--keep takes a number from 0 to 1000");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return vornix::tools::UsageError(kToolName, "unknown option " + arg);
    } else if (root_argument.empty()) {
      root_argument = arg;
    } else {
      return vornix::tools::UsageError(kToolName, "takes at most one ROOT");
    }
  }
  std::string root;
  std::string error;
  if (!vornix::tools::ResolveInstallRoot(root_argument.empty() ? DefaultRoot() : root_argument,
                                         root, error)) {
    return vornix::tools::UsageError(kToolName, error);
  }
  display.terminal = !display.json && vornix::platform::StandardErrorIsTerminal();

  // These pointers borrow the strings in channels, which must therefore stay unchanged until
  // vornix_update_run returns.
  std::vector<const char*> addresses;
  addresses.reserve(channels.size());
  for (const std::string& channel : channels) addresses.push_back(channel.c_str());
  vornix_update_result result{};
  const vornix_status status =
      vornix_update_run(root.c_str(), addresses.empty() ? nullptr : addresses.data(),
                        addresses.size(), ShowProgress, &display, nullptr, &result);
  if (display.line_open) std::fprintf(stderr, "\n");
  size_t removed = 0;
  // Pruning runs after any success, including when nothing was newer; after a failure no version
  // is removed and the count stays 0.
  if (status == VORNIX_OK) vornix_update_prune(root.c_str(), static_cast<unsigned>(keep), &removed);

  // The result object is written for failures too, before the exit path below, so a --json reader
  // gets a closing event either way.
  if (display.json) {
    nlohmann::ordered_json document = {
        {"event", "result"},
        {"outcome",
         status == VORNIX_OK ? (result.updated ? "updated" : "already-newest") : "failed"},
        {"status", vornix_status_text(status)},
        {"from", result.from},
        {"to", result.to},
        {"bytes_fetched", result.bytes_fetched},
        {"bytes_copied", result.bytes_copied},
        {"bytes_reused", result.bytes_reused},
        {"versions_removed", removed},
        {"message", result.message}};
    std::cout << document.dump() << "\n";
  }
  if (status != VORNIX_OK) {
    // The status text stands in when the library left no message, so the failure line is not
    // blank.
    return vornix::tools::Failure(
        kToolName, result.message[0] != '\0' ? result.message : vornix_status_text(status));
  }
  if (!display.json) {
    std::cout << (result.updated ? "updated: " : "already the newest: ") << result.message;
    if (result.updated) std::cout << " (" << Size(result.bytes_fetched) << " fetched)";
    std::cout << "\n";
  }
  return vornix::tools::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vornix::platform::ProgramArguments(argc, argv);
  return vornix::tools::RunTool(kToolName, [&] {
    // Drops the program name in front. The empty check matters because begin() + 1 on an empty
    // vector would be past its end.
    return Run(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  });
}
