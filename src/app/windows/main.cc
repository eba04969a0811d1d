/*
 * The Windows GUI entry point: RunGuiEntry is given RunEntry to run, and its result is returned.
 */
#include <windows.h>

#include "app/entry.h"
#include "platform/process_entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return vornix::platform::RunGuiEntry(vornix::RunEntry);
}
