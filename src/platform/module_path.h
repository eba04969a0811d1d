#ifndef VORNIX_PLATFORM_MODULE_PATH_H_
#define VORNIX_PLATFORM_MODULE_PATH_H_

#include <cstddef>

namespace vornix::platform {

// Reads the running executable's path from /proc/self/exe into buffer, without a terminating
// null. Returns readlink's raw count (negative on failure); a count equal to size means the path
// may have been cut short, which the caller must treat as a failure.
long ReadModulePath(char* buffer, size_t size);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_MODULE_PATH_H_
