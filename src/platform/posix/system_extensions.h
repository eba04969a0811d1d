#ifndef VORNIX_PLATFORM_POSIX_SYSTEM_EXTENSIONS_H_
#define VORNIX_PLATFORM_POSIX_SYSTEM_EXTENSIONS_H_

// The few calls that the POSIX backend stands on but POSIX itself does not offer: every Unix has
// them in a form of its own, so each is one small function that the system's own folder defines
// (linux/system_extensions.cc), and the rest of the backend stays the same on all of them.
// Internal to the POSIX backend: portable code never includes this header.

#include <sys/types.h>

#include <span>
#include <string>

#include "platform/unique_handle.h"

namespace vornix::platform {

// Renames from to to only when nothing is at to; false with errno otherwise (EEXIST when
// something is there). Linux: renameat2 with RENAME_NOREPLACE.
bool RenameNoReplace(const std::string& from, const std::string& to);

// An unnamed file for writing in the directory, with mode: it has no name until
// LinkUnnamedFile gives it one, so a crash before that leaves nothing behind. Invalid with errno
// EOPNOTSUPP (or EISDIR, EINVAL) where the system or the file system has no such file; the
// caller then takes a named temporary file. Linux: O_TMPFILE.
UniqueFd OpenUnnamedFile(const std::string& directory, mode_t mode);

// Gives the unnamed file of fd the name to, which fails when anything is at to. Linux: linkat of
// its /proc/self/fd link with AT_SYMLINK_FOLLOW.
bool LinkUnnamedFile(int fd, const std::string& to);

// Opens name (relative to directory, or AT_FDCWD) for looking at and changing its status alone,
// which needs no permission on the entry itself: a file or directory that a umask left without
// its owner's read bit is still reached, checked and repaired. flags add O_NOFOLLOW,
// O_DIRECTORY; O_CLOEXEC is added and EINTR retried. Linux: O_PATH.
UniqueFd OpenForStatusOnly(int directory, const char* name, int flags);

// Changes the mode of what a descriptor of OpenForStatusOnly refers to, which needs ownership
// only, never read or write access. Linux: such a descriptor has no fchmod, but its
// /proc/self/fd link reaches the same file.
bool ChangeModeThroughDescriptor(int fd, mode_t mode);

// The signals beyond those POSIX names whose default action ends the process, so that the
// termination handlers (termination.h) catch them too. Linux: SIGSTKFLT, SIGIO and SIGPWR.
std::span<const int> SystemTerminationSignals();

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_SYSTEM_EXTENSIONS_H_
