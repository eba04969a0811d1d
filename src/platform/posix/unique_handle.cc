#include "platform/unique_handle.h"

#include <unistd.h>

namespace vornix::platform {

void DescriptorTraits::Close(int fd) { close(fd); }

}  // namespace vornix::platform
