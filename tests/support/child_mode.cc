// The registry of child modes and the paths of the test binary and the built programs.

#include "support/child_mode.h"

#include <cstring>
#include <map>
#include <vector>

#include "app/entry.h"
#include "platform/module_path.h"

namespace vornix::testing {
namespace {

// A function-local static is built on first use, so registrations in other source files can run in
// whatever order static initialization takes.
std::map<std::string, ChildMain>& Registry() {
  static std::map<std::string, ChildMain> registry;
  return registry;
}

}  // namespace

ChildModeRegistration::ChildModeRegistration(const char* name, ChildMain main) {
  Registry()[name] = main;
}

bool MaybeRunChildMode(int argc, char** argv, int& exit_code) {
  static constexpr char kPrefix[] = "--child=";
  if (argc < 2 || std::strncmp(argv[1], kPrefix, sizeof(kPrefix) - 1) != 0) return false;
  auto it = Registry().find(argv[1] + sizeof(kPrefix) - 1);
  if (it == Registry().end()) {
    // An unknown name still counts as handled, so a mistyped mode ends with 125 instead of running
    // the tests.
    exit_code = 125;
    return true;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  exit_code = it->second(args);
  return true;
}

std::vector<std::string> ChildArgv(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SelfPath(), "--child=" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The layer's own reading of the running executable's path, so both platforms share this.
std::string SelfPath() {
  std::string path;
  const long units = platform::ReadModulePath(path);
  if (units <= 0 || static_cast<size_t>(units) >= kModulePathChars) return {};
  return path;
}

std::string BinDir() { return InstallRoot(); }

}  // namespace vornix::testing
