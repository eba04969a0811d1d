#ifndef VORNIX_PLATFORM_EXECUTABLE_H_
#define VORNIX_PLATFORM_EXECUTABLE_H_

#include <string>

namespace vornix::platform {

// Whether a start of the program at path could succeed as far as the file goes: it is (or a
// symbolic link leads to) a regular file that the effective user may execute. A support tool
// asks this instead of starting a launcher; the bootstrap never does, it just starts it.
bool CanExecute(const std::string& path);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_EXECUTABLE_H_
