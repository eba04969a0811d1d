#ifndef VORNIX_APP_ENTRY_H_
#define VORNIX_APP_ENTRY_H_

// The process entry that both platforms' mains call, and the rules it applies before the startup
// sequence: the one accepted argument, and the install root cut from the executable's path.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/module_path.h"

namespace vornix {

// The size of the buffer into which the running executable's path is read, in the system's
// units: bytes on Linux, UTF-16 code units on Windows.
inline constexpr size_t kModulePathChars = platform::kModulePathChars;

// The directory of the running executable without its trailing separator, from the layer's
// module path; empty when it cannot be determined.
std::string InstallRoot();

// The rule that InstallRoot applies to what the system reported: `units` is the count that
// ReadModulePath returned (negative on failure) and path the text it read. A failure or a full
// buffer gives an empty root, whatever the length of the text (a Windows path of 32767 units may
// take three times as many bytes); otherwise the text is cut at its last separator (on Linux "/"
// alone, a backslash being an ordinary file-name byte; on Windows a backslash or "/"), and a
// path without any separator gives an empty root.
std::string CutModulePath(const std::string& path, long units);

// The texts the bootstrap accepts as its one argument, each giving the resume flag.
inline constexpr std::string_view kResumeArguments[] = {"--resume", "vornixgame://resume"};

// The bootstrap's command-line rule, for the arguments after the program's name: none, or
// exactly one of kResumeArguments compared byte for byte over the whole text (no case folding,
// no trimming, no trailing slash). False for anything else, which ends the bootstrap with exit
// code 1 before it touches a file; otherwise resume says whether one argument was given.
bool AcceptArguments(std::span<const std::string_view> arguments, bool& resume);

// The process entry: makes the process safe whatever it inherited (standard descriptors, signal
// dispositions), checks the command line, finds the install root, runs the startup sequence and
// returns the exit code (0 after a successful hand-off, 1 otherwise). No exception leaves it: an
// allocation that fails anywhere gives 1, with nothing printed.
int RunEntry(int argc, const char* const* argv) noexcept;

}  // namespace vornix

#endif  // VORNIX_APP_ENTRY_H_
