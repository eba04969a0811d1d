// The running program's own path, read from /proc/self/exe, which only Linux has.
#include "platform/module_path.h"

#include <unistd.h>

namespace vornix::platform {

long ReadModulePath(std::string& path) {
  path.assign(kModulePathChars, '\0');
  const long count = static_cast<long>(readlink("/proc/self/exe", path.data(), path.size()));
  // readlink gives -1 on failure, which must not become a huge size.
  path.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return count;
}

}  // namespace vornix::platform
