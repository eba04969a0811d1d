// The Windows form of arguments.h: the wide command line split by the system and made WTF-8.

#include "platform/arguments.h"

#include <windows.h>
// shellapi.h needs the types that windows.h declares.
#include <shellapi.h>

#include <memory>

#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

// The pointer array and its strings are one block, so one LocalFree releases both.
struct LocalFreer {
  void operator()(wchar_t** block) const { LocalFree(block); }
};

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*[], LocalFreer> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(NarrowToWtf8(std::wstring(wide[i])));
  return arguments;
}

}  // namespace vornix::platform
