#ifndef VORNIX_APP_ENTRY_H_
#define VORNIX_APP_ENTRY_H_

#include <cstddef>
#include <string>

namespace vornix {

// The size of the buffer into which the running executable's path is read.
inline constexpr size_t kModulePathChars = 32768;

// The directory of the running executable without its trailing separator, from /proc/self/exe;
// empty when it cannot be determined.
std::string InstallRoot();

// The rule that InstallRoot applies to what the system reported: `length` is the count that
// readlink returned into a buffer of kModulePathChars (negative on failure). A failure or a full
// buffer gives an empty root; otherwise the text is cut at its last "/" (a backslash is an
// ordinary file-name byte on Linux), and a path without any "/" gives an empty root.
std::string CutModulePath(const char* buffer, long length);

// The process entry: makes the process safe whatever it inherited (standard descriptors, signal
// dispositions), checks the command line, finds the install root, runs the startup sequence and
// returns the exit code (0 after a successful hand-off, 1 otherwise). No exception leaves it: an
// allocation that fails anywhere gives 1, with nothing printed.
int RunEntry(int argc, const char* const* argv) noexcept;

}  // namespace vornix

#endif  // VORNIX_APP_ENTRY_H_
