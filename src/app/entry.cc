#include "app/entry.h"

#include <string_view>
#include <vector>

#include "app/bootstrap.h"
#include "platform/module_path.h"
#include "platform/path_text.h"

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
  size_t separator = path.size();
  while (separator > 0 && !platform::IsPathSeparator(path[separator - 1])) --separator;
  if (separator == 0) return {};
  return std::string(path.substr(0, separator - 1));
}

int RunEntry(int argc, const char* const* argv) {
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

}  // namespace vornix
