/*
 * Closes the descriptor held, unless it is negative, before taking the new one.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace vornix::platform {

void UniqueFd::Reset(NativeHandle fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

}  // namespace vornix::platform
