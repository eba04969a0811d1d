#include "platform/read_ahead.h"

#include <fcntl.h>

namespace vornix::platform {

// POSIX_FADV_SEQUENTIAL doubles the file's read-ahead window.
void AdviseSequentialRead(const UniqueFd& fd) {
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace vornix::platform
