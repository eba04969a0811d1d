#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

#include "platform/fault.h"

namespace vornix::platform {

bool RandomBytes(uint8_t* buffer, size_t count) {
  if (InjectFault(FaultCall::kRandom)) return false;
  ssize_t drawn;
  do {
    drawn = getrandom(buffer, count, 0);
  } while (drawn < 0 && errno == EINTR);
  return drawn >= 0 && static_cast<size_t>(drawn) == count;
}

}  // namespace vornix::platform
