#ifndef VORNIX_PLATFORM_PROCESS_ENTRY_H_
#define VORNIX_PLATFORM_PROCESS_ENTRY_H_

// What the Windows GUI image does before its portable entry runs.

namespace vornix::platform {

// The program's own entry: the arguments, its own name first, and the exit code it returns.
using ProgramEntry = int (*)(int argc, const char* const* argv) noexcept;

// What the Windows GUI image's wWinMain does before the program's entry runs: no failure may ever
// show a system message box (the bootstrap is silent), DLLs are never looked for beside the image
// (the install root is writable by the player), and the C runtime's wide arguments reach `entry`
// in WTF-8. Returns entry's exit code, or 1 when the arguments cannot be had. Windows only: on
// Linux main hands its argv to the entry as it is.
int RunGuiEntry(ProgramEntry entry);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_PROCESS_ENTRY_H_
