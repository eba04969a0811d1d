// Whether standard error is a terminal, through isatty.
#include "platform/terminal.h"

#include <unistd.h>

namespace vornix::platform {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace vornix::platform
