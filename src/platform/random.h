#ifndef VORNIX_PLATFORM_RANDOM_H_
#define VORNIX_PLATFORM_RANDOM_H_

// Random bytes from the operating system, of which the launch event's fresh name is made.

#include <cstddef>
#include <cstdint>

namespace vornix::platform {

// Fills buffer with count bytes from the operating system's own cryptographic generator (Linux:
// getrandom; Windows: bcrypt's system-preferred generator). A short or failed draw is a failure;
// buffer is valid only on true.
bool RandomBytes(uint8_t* buffer, size_t count);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_RANDOM_H_
