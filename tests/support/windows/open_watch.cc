// Windows gives no notice of an open: the watch is never available there.

#include "support/open_watch.h"

namespace vornix::testing {

OpenWatch::OpenWatch(const std::string&) : fd_(-1) {}

OpenWatch::~OpenWatch() = default;

bool OpenWatch::Available() const { return false; }

bool OpenWatch::Opened() const { return false; }

}  // namespace vornix::testing
