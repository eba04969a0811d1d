// Random bytes from getrandom, Linux's call for the system's preferred generator.
#include "platform/random.h"

#include <sys/random.h>

#include "platform/fault.h"
#include "platform/posix/signal_retry.h"

namespace vornix::platform {

bool RandomBytes(uint8_t* buffer, size_t count) {
  if (InjectFault(FaultCall::kRandom)) return false;
  const ssize_t drawn = RetryAfterSignal([&] { return getrandom(buffer, count, 0); });
  // getrandom may stop short on requests above 256 bytes; a partial fill counts as failure.
  return drawn >= 0 && static_cast<size_t>(drawn) == count;
}

}  // namespace vornix::platform
