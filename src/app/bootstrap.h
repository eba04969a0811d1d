#ifndef VORNIX_APP_BOOTSTRAP_H_
#define VORNIX_APP_BOOTSTRAP_H_

#include <string>

namespace vornix {

// The startup sequence; true when a hand-off to a launcher succeeded.
bool RunBootstrap(const std::string& root, bool resume);

}  // namespace vornix

#endif  // VORNIX_APP_BOOTSTRAP_H_
