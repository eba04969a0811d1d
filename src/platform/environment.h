#ifndef VORNIX_PLATFORM_ENVIRONMENT_H_
#define VORNIX_PLATFORM_ENVIRONMENT_H_

// The process's own environment, which the hand-off sets just around a launcher's start.

#include <string>

namespace vornix::platform {

// Reads a variable of the process's own environment; false when it is not set.
bool ReadEnvironmentVariable(const std::string& name, std::string& value);
// Sets or removes a variable of the process's own environment (Linux: setenv / unsetenv;
// Windows: SetEnvironmentVariableW); a child started later gets a copy. Every
// entry of the name goes, also when the environment held it more than once, so that a child
// sees exactly the one value set.
bool WriteEnvironmentVariable(const std::string& name, const std::string& value);
bool RemoveEnvironmentVariable(const std::string& name);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_ENVIRONMENT_H_
