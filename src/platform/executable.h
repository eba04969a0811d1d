#ifndef VORNIX_PLATFORM_EXECUTABLE_H_
#define VORNIX_PLATFORM_EXECUTABLE_H_

// The launcher's file as a program: whether it could start, and the open whose handle the start
// uses. Apart from the process service because a support tool asks the first without starting
// anything.

#include <string>

#include "platform/unique_handle.h"

namespace vornix::platform {

// Whether a start of the program at path could succeed as far as the file goes: it is (or a
// symbolic link leads to) a regular file that the effective user may execute, in a format the
// system runs. On Linux its first bytes are read as the kernel reads them: an ELF program for
// this machine, or a #! line whose interpreter can itself be started (a relative interpreter is
// looked up from working_directory, where the program would start). A support tool asks this
// instead of starting a launcher; the bootstrap never does, it just starts it.
bool CanExecute(const std::string& path, const std::string& working_directory);

// Opens the program at path for a start from the open file (see SpawnProcess), following a
// symbolic link as a start by path would. Linux: O_RDONLY (O_PATH for a program that may be run
// but not read), and it must be a regular file.
// Windows: read access sharing reading only, so that the file cannot be replaced or renamed
// while the handle is held. fd is set only on true.
bool OpenExecutable(const std::string& path, UniqueFileHandle& fd);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_EXECUTABLE_H_
