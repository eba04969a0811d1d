// The Windows form of random.h: BCryptGenRandom with the system-preferred generator.

#include "platform/random.h"

#include <limits>

#include "platform/fault.h"
#include "platform/windows/bcrypt_library.h"

namespace vornix::platform {

bool RandomBytes(uint8_t* buffer, size_t count) {
  if (InjectFault(FaultCall::kRandom)) return false;
  const BcryptFunctions* bcrypt = Bcrypt();
  if (bcrypt == nullptr || count > std::numeric_limits<ULONG>::max()) return false;
  return Succeeded(bcrypt->GenRandom(nullptr, buffer, static_cast<ULONG>(count),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace vornix::platform
