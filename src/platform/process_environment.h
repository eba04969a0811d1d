#ifndef VORNIX_PLATFORM_PROCESS_ENVIRONMENT_H_
#define VORNIX_PLATFORM_PROCESS_ENVIRONMENT_H_

// What a process inherits, made safe before anything else runs: the bootstrap's own hardening, and
// the tools' lighter one.

namespace vornix::platform {

// Makes the process safe to run whatever its parent left it, before anything else runs: a closed
// standard descriptor is opened on /dev/null (so that no file the bootstrap opens can land on
// 0, 1 or 2, where a library's diagnostic could reach it), and signals that would end the process
// in place of a failed call (a broken pipe, the file-size limit) are ignored, so that the call
// fails and the bootstrap answers it like any other failure. Every other signal whose default
// action ends the process (SIGTERM, SIGHUP and SIGINT for a logout, a closed terminal or Ctrl-C;
// SIGQUIT, SIGUSR1, SIGALRM and the rest) ends the bootstrap at once with exit code 1 and nothing
// printed, after removing the launch event it made, if any; the launcher it started runs on, and
// a signal that the parent left ignored stays ignored. A started launcher still gets default
// dispositions. False when a standard descriptor cannot be filled or a handler installed.
bool HardenProcess();

// For the command-line tools, which must see their output fail: a standard descriptor that is
// closed is filled with /dev/null opened the other way round (standard input for writing only,
// standard output and error for reading only), so that no file a tool opens later lands on it and
// receives what was meant for the terminal, and every use of it still fails as on the closed
// descriptor. Nothing to do on Windows, where no file opened later takes a standard handle's
// place. False when a closed descriptor cannot be filled.
bool HoldClosedStandardDescriptors();

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_PROCESS_ENVIRONMENT_H_
