// The Windows form of terminal.h: a console answers GetConsoleMode.

#include "platform/terminal.h"

#include <windows.h>

namespace vornix::platform {

// A console answers GetConsoleMode; a file or a pipe does not.
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace vornix::platform
