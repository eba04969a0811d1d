#ifndef VORNIX_PLATFORM_ARGUMENTS_H_
#define VORNIX_PLATFORM_ARGUMENTS_H_

// A console program's arguments in the layer's string form, so that a tool sees on Windows the same
// UTF-8 text it would see on Linux.

#include <string>
#include <vector>

namespace vornix::platform {

// A console program's arguments, its own name first, in the layer's string form. Linux: argv as
// it is. Windows: the wide command line (GetCommandLineW) split by CommandLineToArgvW, each
// argument in WTF-8; the narrow argv, in the ANSI code page, would lose every character outside
// that page, and argv is used only when the wide one cannot be had.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_ARGUMENTS_H_
