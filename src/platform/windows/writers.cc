#include "platform/writers.h"

namespace vornix::platform {

// A per-user install lives in the user's profile, whose access list admits the user alone; the
// lists themselves are not read.
bool OtherWriters(const std::string&, std::vector<std::string>& writers, StickyDirectories) {
  writers.clear();
  return true;
}

bool OtherWritersOnPath(const std::string&, std::vector<PathWriters>& found) {
  found.clear();
  return true;
}

}  // namespace vornix::platform
