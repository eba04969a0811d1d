#ifndef VORNIX_PLATFORM_READ_AHEAD_H_
#define VORNIX_PLATFORM_READ_AHEAD_H_

// Hints about a file's reads, which only tune how many files the version check reads at once.

#include <cstdint>

#include "platform/unique_handle.h"

namespace vornix::platform {

// Tells the system that the open file will be read once from start to end, so that it reads
// further ahead. Only a hint: whether it is taken changes no result.
void AdviseSequentialRead(const UniqueFileHandle& fd);

// Whether the first bytes of the open file, of size bytes, are in the system's page cache, so
// that reading them waits for no disk. Only a hint for how many files to read at once; true
// when it cannot be told, and always on Windows, whose cache gives no such answer cheaply.
bool StartIsInPageCache(const UniqueFileHandle& fd, uint64_t size);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_READ_AHEAD_H_
