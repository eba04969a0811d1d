#ifndef VORNIX_PLATFORM_TERMINAL_H_
#define VORNIX_PLATFORM_TERMINAL_H_

// Whether standard error is a terminal, for a tool's progress line.

namespace vornix::platform {

// Whether standard error is a terminal, where a progress line that rewrites itself is welcome; in
// a log file it would be noise.
bool StandardErrorIsTerminal();

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_TERMINAL_H_
