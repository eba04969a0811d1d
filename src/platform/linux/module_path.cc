#include "platform/module_path.h"

#include <unistd.h>

namespace vornix::platform {

long ReadModulePath(char* buffer, size_t size) {
  return static_cast<long>(readlink("/proc/self/exe", buffer, size));
}

}  // namespace vornix::platform
