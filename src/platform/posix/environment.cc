// The process's environment variables through getenv, setenv and unsetenv.
#include "platform/environment.h"

#include <stdlib.h>

namespace vornix::platform {

bool ReadEnvironmentVariable(const std::string& name, std::string& value) {
  const char* text = getenv(name.c_str());
  if (text == nullptr) return false;
  value = text;
  return true;
}

bool WriteEnvironmentVariable(const std::string& name, const std::string& value) {
  // An environment built with a raw execve may hold the name more than once; setenv would
  // replace only the first entry, and a child reading the last one would see a stale value.
  // unsetenv removes every entry of the name.
  if (unsetenv(name.c_str()) != 0) return false;
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool RemoveEnvironmentVariable(const std::string& name) { return unsetenv(name.c_str()) == 0; }

}  // namespace vornix::platform
