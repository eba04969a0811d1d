#ifndef VORNIX_PLATFORM_RANDOM_H_
#define VORNIX_PLATFORM_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace vornix::platform {

// Fills buffer with count bytes from the system's preferred generator (getrandom). A short or
// failed draw is a failure; buffer is valid only on true.
bool RandomBytes(uint8_t* buffer, size_t count);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_RANDOM_H_
