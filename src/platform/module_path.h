#ifndef VORNIX_PLATFORM_MODULE_PATH_H_
#define VORNIX_PLATFORM_MODULE_PATH_H_

// The running executable's path as the system reports it, from which the install root is cut.

#include <cstddef>
#include <string>

namespace vornix::platform {

// The size of the buffer into which the system reports the running executable's path, in the
// system's own units: bytes on Linux, UTF-16 code units on Windows.
inline constexpr size_t kModulePathChars = 32768;

// Reads the running executable's path into path and returns the count of units the system wrote
// into a buffer of kModulePathChars (negative on failure); a count equal to kModulePathChars means
// the path may have been cut short, which the caller must treat as a failure. Linux: readlink of
// /proc/self/exe, whose raw byte count this is. Windows: GetModuleFileNameW, whose count of
// UTF-16 units this is, and path holds their WTF-8 form, which may be up to three times longer.
long ReadModulePath(std::string& path);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_MODULE_PATH_H_
