// The Windows GUI entry: a silent error mode, DLLs from System32 only, and the wide arguments in
// WTF-8.

#include "platform/process_entry.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

// SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX.
constexpr UINT kSilentErrorMode = 0x8003;

}  // namespace

int RunGuiEntry(ProgramEntry entry) {
  SetErrorMode(kSilentErrorMode);
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    // The C runtime splits the wide command line with the same rules that CommandLineToArgvW
    // follows, without importing shell32.
    std::vector<std::string> arguments;
    std::vector<const char*> argv;
    for (int i = 0; i < __argc; ++i) arguments.push_back(NarrowToWtf8(__wargv[i]));
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return entry(static_cast<int>(arguments.size()), argv.data());
  } catch (...) {
    return 1;
  }
}

}  // namespace vornix::platform
