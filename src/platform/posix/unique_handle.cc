// The close of a descriptor, the one call that every owner of the POSIX backend ends with.
#include "platform/unique_handle.h"

#include <unistd.h>

namespace vornix::platform {

void DescriptorTraits::Close(int fd) { close(fd); }

}  // namespace vornix::platform
