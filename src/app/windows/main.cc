// The Windows bootstrap's entry, a GUI-subsystem image so that no console window opens: the
// platform layer hands RunEntry the command line's arguments in WTF-8, as main does on Linux.

#include <windows.h>

#include "app/entry.h"
#include "platform/process_entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return vornix::platform::RunGuiEntry(vornix::RunEntry);
}
