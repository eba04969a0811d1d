#ifndef VORNIX_PLATFORM_POSIX_OBJECT_DIRECTORY_H_
#define VORNIX_PLATFORM_POSIX_OBJECT_DIRECTORY_H_

// Helpers of the named objects, which live as files in the object directory (see
// named_objects.h). Internal to the POSIX backend: portable code never includes this header.

#include <sys/types.h>

#include <string>

#include "platform/unique_handle.h"

namespace vornix::platform {

// The checked object directory's descriptor and the object's file name in it, for the name
// "Local\<name>", and the object's path for messages; false for a name that does not name a
// plain file, or a directory that fails its checks.
bool OpenObject(const std::string& object_name, UniqueFd& directory, std::string& file_name,
                std::string& path);

// An object lives as a file in that directory, so the open helpers give its descriptor as a
// file's owner; this is the one place where such an owner becomes the object's, which the
// portable headers keep as a kind of its own.
inline UniqueObjectHandle ObjectHandleOf(UniqueFd file) {
  return UniqueObjectHandle(file.Release());
}

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_OBJECT_DIRECTORY_H_
