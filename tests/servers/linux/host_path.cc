// On Linux a path of nginx's side is the path itself.

#include "servers/test_servers.h"

namespace vornix::testing {

std::string HostPath(const std::string& linux_path) { return linux_path; }

}  // namespace vornix::testing
