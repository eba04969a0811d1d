// The Windows form of read_ahead.h, where neither hint can be given on an open file.

#include "platform/read_ahead.h"

namespace vornix::platform {

// Windows takes this hint only as FILE_FLAG_SEQUENTIAL_SCAN when a file is opened, and its cache
// manager already reads ahead of a file read in order; nothing is left to do on an open file.
void AdviseSequentialRead(const UniqueFileHandle&) {}

bool StartIsInPageCache(const UniqueFileHandle&, uint64_t) { return true; }

}  // namespace vornix::platform
