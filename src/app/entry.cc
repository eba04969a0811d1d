// The entry's rules and RunEntry, which turns every way out, an exhausted allocation included, into
// exit code 0 or 1 with nothing printed.

#include "app/entry.h"

#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/bootstrap.h"
#include "platform/module_path.h"
#include "platform/path_text.h"
#include "platform/process_environment.h"

namespace vornix {

std::string InstallRoot() {
  std::string path;
  const long units = platform::ReadModulePath(path);
  return CutModulePath(path, units);
}

std::string CutModulePath(const std::string& path, long units) {
  // A count that fills the whole buffer may be a path cut short: never guess a root from it.
  if (units <= 0 || static_cast<size_t>(units) >= kModulePathChars) return {};
  size_t separator = path.size();
  while (separator > 0 && !platform::IsPathSeparator(path[separator - 1])) --separator;
  if (separator == 0) return {};
  return path.substr(0, separator - 1);
}

bool AcceptArguments(std::span<const std::string_view> arguments, bool& resume) {
  resume = false;
  if (arguments.size() > 1) return false;
  if (arguments.empty()) return true;
  for (std::string_view accepted : kResumeArguments) {
    if (arguments[0] == accepted) {
      resume = true;
      return true;
    }
  }
  return false;
}

namespace {

// An exception that reaches a noexcept frame ends the process here: exit code 1 and no word on
// standard error, as for any other failure.
[[noreturn]] void EndQuietly() { std::_Exit(1); }

int RunChecked(int argc, const char* const* argv) {
  if (argc > 2) return 1;
  std::string_view argument;
  if (argc == 2) argument = argv[1];
  bool resume = false;
  if (!AcceptArguments(std::span(&argument, argc == 2 ? 1 : 0), resume)) return 1;
  std::string root = InstallRoot();
  if (root.empty()) return 1;
  return RunBootstrap(root, resume) ? 0 : 1;
}

}  // namespace

int RunEntry(int argc, const char* const* argv) noexcept {
  std::set_terminate(EndQuietly);
  if (!platform::HardenProcess()) return 1;
  try {
    return RunChecked(argc, argv);
  } catch (...) {
    // Memory ran out somewhere (nothing else throws): the run failed like any other. The owners
    // on the way up have released what they held, the state lock and the launch event included.
    return 1;
  }
}

}  // namespace vornix
