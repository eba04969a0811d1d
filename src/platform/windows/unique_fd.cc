/*
 * Closes the handle held before, if any, then stores another.
 */
#include "platform/unique_fd.h"

#include "platform/windows/wide.h"

namespace vornix::platform {

void UniqueFd::Reset(NativeHandle fd) {
  if (fd_ >= 0) CloseHandle(ToHandle(fd_));
  fd_ = fd;
}

}  // namespace vornix::platform
