// Under Wine a path of nginx's side is on the Z: drive.

#include "servers/test_servers.h"

namespace vornix::testing {

// Wine's Z: drive is the Linux root.
std::string HostPath(const std::string& linux_path) {
  return linux_path.empty() || linux_path.front() != '/' ? linux_path : "Z:" + linux_path;
}

}  // namespace vornix::testing
