#ifndef VORNIX_PLATFORM_FILE_H_
#define VORNIX_PLATFORM_FILE_H_

#include <string>

namespace vornix::platform {

// True when anything is at path, as lstat sees it: a symbolic link counts as present, as its
// own entry, whatever it points to.
bool PathExists(const std::string& path);

// The remaining file services (no-follow open, create-new, read and write loops, fsync, unlink,
// durable rename, durable copy) are declared below by their owner.

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_FILE_H_
