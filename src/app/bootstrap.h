#ifndef VORNIX_APP_BOOTSTRAP_H_
#define VORNIX_APP_BOOTSTRAP_H_

// The startup sequence of the bootstrap and the rule of its first attempt. The rule is a template
// of its own so that a support tool can state the bootstrap's decision from checks it has already
// made, without a second copy of the rule.

#include <string>

namespace vornix {

// The startup sequence; true when a hand-off to a launcher succeeded. What it does and in which
// order is the start's plan (start_plan.h), carried out with the real lock, checks and saves.
bool RunBootstrap(const std::string& root, bool resume);

}  // namespace vornix

#endif  // VORNIX_APP_BOOTSTRAP_H_
