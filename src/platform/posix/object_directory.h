#ifndef VORNIX_PLATFORM_POSIX_OBJECT_DIRECTORY_H_
#define VORNIX_PLATFORM_POSIX_OBJECT_DIRECTORY_H_

#include <sys/types.h>

#include <string>

#include "platform/unique_handle.h"

namespace vornix::platform {

// Linux-side helpers of the named objects, which live as files in the object directory (see
// named_objects.h): portable code never includes this header.

// The checked object directory's descriptor and the object's file name in it, for the name
// "Local\<name>", and the object's path for messages; false for a name that does not name a
// plain file, or a directory that fails its checks.
bool OpenObject(const std::string& object_name, UniqueFd& directory, std::string& file_name,
                std::string& path);

// A descriptor opened O_PATH has no fchmod; its /proc link reaches the same file, and changing
// the mode needs ownership only, never read or write access.
bool ChangeModeThroughDescriptor(int fd, mode_t mode);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_OBJECT_DIRECTORY_H_
