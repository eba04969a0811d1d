#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/windows/wide.h"

// SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX: the bootstrap is
// silent, so no failure may ever show a system message box.
constexpr UINT kSilentErrorMode = 0x8003;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  SetErrorMode(kSilentErrorMode);
  // The install root is writable by the player: a DLL is never looked for beside the image.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    // The C runtime splits the wide command line with the same rules that CommandLineToArgvW
    // follows, without importing shell32.
    std::vector<std::string> arguments;
    std::vector<const char*> argv;
    for (int i = 0; i < __argc; ++i)
      arguments.push_back(vornix::platform::NarrowToWtf8(__wargv[i]));
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return vornix::RunEntry(static_cast<int>(arguments.size()), argv.data());
  } catch (...) {
    return 1;
  }
}
