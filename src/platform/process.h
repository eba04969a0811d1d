#ifndef VORNIX_PLATFORM_PROCESS_H_
#define VORNIX_PLATFORM_PROCESS_H_

// The start of a launcher and the wait for its signal or its end: the only place that starts a
// process, so that what a launcher inherits is decided once per platform.

#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace vornix::platform {

// A started process: its id and what the wait and the exit code use, so that a recycled id can
// never be mistaken for the child: a pidfd on Linux, the process handle on Windows, where the
// primary thread's handle comes with it (never set on Linux).
struct ProcessInformation {
  int pid = -1;
  UniqueObjectHandle handle;
  UniqueObjectHandle thread;
};

// Starts the program at path (never searched for in PATH) with argv = { path, arguments... },
// in a new session, standard input, output and error on /dev/null, default signal dispositions
// (but for the C library's own signals 32 and 33, which its spawn leaves ignored and no public
// call can reset) and an empty signal mask, no descriptor above 2, working directory
// working_directory and the caller's environment as it is now. A missing or non-executable
// program or an unusable working directory fails the start. On Linux, when no pidfd can be had for
// the child, the child is killed and reaped and the start fails, so that no unwatched process runs
// on. On true, process holds the child; close it with CloseProcess. A SIGCHLD that this process
// ignores (perhaps inherited from its own parent) is set back to its default first, so that the
// child's exit code stays readable.
bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, ProcessInformation& process);

// SpawnProcess of the file that image is open on, so that what starts is the file that was
// checked, whatever has been put at path since. path stays argv[0]. Linux: where image is the
// file at path and nobody but the effective user and root can change it or any directory on the
// way to it (OtherWritersOnPath names nobody), nobody can swap it either, and the start is the
// plain one by path. Elsewhere an ELF image is started from the descriptor itself (execveat with
// AT_EMPTY_PATH). A "#!" script cannot be read by its interpreter from a descriptor that closes
// at the exec, so there the descriptor stays open in the child as descriptor 3 (the child's one
// descriptor above 2) and the interpreter reads the script as /dev/fd/3, its name in the script's
// $0: a script that others could swap still runs only as it was checked, at that cost. Neither
// form keeps out someone who can write into the file itself. Windows: the system starts the
// program by path, and image, a handle that shares reading only, keeps the file from being
// written, replaced or renamed until CreateProcessW has returned. An invalid image is the plain
// SpawnProcess.
bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, const UniqueFileHandle& image,
                  ProcessInformation& process);

// The command line that a start with these arguments hands the program, exactly as the system
// receives it. Windows: the path in double quotes, then each argument after one blank, nothing
// inside either escaped: what CreateProcessW is given. Linux: empty, because a program receives
// its argv as separate strings and no command line exists.
std::string ProcessCommandLine(const std::string& path, const std::vector<std::string>& arguments);

enum class WaitResult {
  kEvent,   // the event descriptor became readable (also when the process ended as well)
  kExited,  // the process ended and the event was not readable
  kFailed,  // the wait failed (Linux: poll failed or reported an error or a hang-up on the event)
};

// Waits without a time limit until the event is signalled (Linux: its descriptor is readable) or
// the process ends.
WaitResult WaitForEventOrExit(const UniqueObjectHandle& event, const ProcessInformation& process);

// The exit code of a process that has ended (Linux: read with waitid, which reaps it; Windows:
// GetExitCodeProcess). False when it cannot be read or, on Linux, the process was killed by a
// signal, which has no exit code.
bool ProcessExitCode(const ProcessInformation& process, int& exit_code);

// Closes the thread handle, then the process's handle. A process still running is left
// running: it is never killed or waited for.
void CloseProcess(ProcessInformation& process);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_PROCESS_H_
