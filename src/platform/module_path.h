#ifndef VORNIX_PLATFORM_MODULE_PATH_H_
#define VORNIX_PLATFORM_MODULE_PATH_H_

#include <cstddef>

namespace vornix::platform {

// Reads the running executable's path into buffer, without a terminating null. Returns the count
// of bytes (negative on failure); a count equal to size means the path may have been cut short,
// which the caller must treat as a failure. Linux: readlink of /proc/self/exe, whose raw count
// this is. Windows: GetModuleFileNameW into size units, then the WTF-8 form; a form that would
// not fit the buffer counts as cut short.
long ReadModulePath(char* buffer, size_t size);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_MODULE_PATH_H_
