#ifndef VORNIX_PLATFORM_READ_AHEAD_H_
#define VORNIX_PLATFORM_READ_AHEAD_H_

#include "platform/unique_handle.h"

namespace vornix::platform {

// Tells the system that the open file will be read once from start to end, so that it reads
// further ahead. Only a hint: whether it is taken changes no result.
void AdviseSequentialRead(const UniqueFileHandle& fd);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_READ_AHEAD_H_
