#ifndef VORNIX_PLATFORM_SIGNING_CALLS_H_
#define VORNIX_PLATFORM_SIGNING_CALLS_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/refusal.h"

namespace vornix::platform {

// Both backends' signers are called twice: sign(nullptr, length) sets the length a signature
// can take, sign(buffer, length) makes it and sets the length it took. Either failing is refused
// as "RSA signing failed". signature is valid only on true. For the backends' rsa_signing alone.
template <typename Sign>
bool SignInTwoCalls(Sign&& sign, std::vector<uint8_t>& signature) {
  size_t length = 0;
  if (!sign(nullptr, length)) {
    Refuse("RSA signing failed");
    return false;
  }
  std::vector<uint8_t> result(length);
  if (!sign(result.data(), length)) {
    Refuse("RSA signing failed");
    return false;
  }
  result.resize(length);
  signature = std::move(result);
  return true;
}

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_SIGNING_CALLS_H_
