#include "app/entry.h"

#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "app/bootstrap.h"
#include "platform/module_path.h"
#include "platform/process_environment.h"

namespace vornix {

std::string InstallRoot() {
  std::vector<char> buffer(kModulePathChars);
  long length = platform::ReadModulePath(buffer.data(), buffer.size());
  return CutModulePath(buffer.data(), length);
}

std::string CutModulePath(const char* buffer, long length) {
  // A count that fills the whole buffer may be a path cut short: never guess a root from it.
  if (length <= 0 || static_cast<size_t>(length) >= kModulePathChars) return {};
  std::string_view path(buffer, static_cast<size_t>(length));
  size_t separator = path.rfind('/');
  if (separator == std::string_view::npos) return {};
  return std::string(path.substr(0, separator));
}

namespace {

// An exception that reaches a noexcept frame ends the process here: exit code 1 and no word on
// standard error, as for any other failure.
[[noreturn]] void EndQuietly() { std::_Exit(1); }

int RunChecked(int argc, const char* const* argv) {
  if (argc > 2) return 1;
  bool resume = false;
  if (argc == 2) {
    std::string_view argument = argv[1];
    if (argument != "--resume" && argument != "vornixgame://resume") return 1;
    resume = true;
  }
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
