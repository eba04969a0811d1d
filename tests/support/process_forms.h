#ifndef VORNIX_TESTS_SUPPORT_PROCESS_FORMS_H_
#define VORNIX_TESTS_SUPPORT_PROCESS_FORMS_H_

// What the process tests need that differs by platform: the end of a process, its thread, an
// unrunnable file and a program only a search finds.

#include <string>

#include "platform/process.h"

namespace vornix::testing {

// Waits at most timeout_ms until the process has ended, without reaping it.
bool AwaitProcessEnd(const platform::ProcessInformation& process, int timeout_ms);

// True when the started process's primary thread is held as the platform does it: its handle on
// Windows, nothing on Linux.
bool ThreadHeldAsThePlatformDoes(const platform::ProcessInformation& process);

// Writes into directory a file that exists but that no start can run (a script without execute
// permission on Linux, a file that is not a program image on Windows) and returns its path.
std::string WriteUnrunnableFile(const std::string& directory);

// The bare name of a program the system's own search would find ("true", "cmd.exe"): a start
// never searches for one.
std::string ProgramOnlyASearchFinds();

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_PROCESS_FORMS_H_
