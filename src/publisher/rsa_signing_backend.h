#ifndef VORNIX_PUBLISHER_RSA_SIGNING_BACKEND_H_
#define VORNIX_PUBLISHER_RSA_SIGNING_BACKEND_H_

// What both backends of rsa_signing.h share, for them alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/refusal.h"

namespace vornix::platform {

// Both backends' signers are called twice: sign(nullptr, length) sets the length a signature
// can take, sign(buffer, length) makes it and sets the length it took. Either failing is refused
// as "RSA signing failed". signature is valid only on true.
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

// The reasons both backends give for a key file they cannot read. An encrypted private key is
// named as such: it needs the passphrase taken off, not another file.
inline void RefuseUnreadablePrivateKey(const std::string& private_pem) {
  Refuse(private_pem.find("ENCRYPTED") != std::string::npos
             ? "the private key is encrypted; an unencrypted PEM key is needed"
             : "the file is not a PEM RSA private key");
}
inline void RefuseUnreadablePublicKey() { Refuse("the file is not a PEM RSA public key"); }

}  // namespace vornix::platform

#endif  // VORNIX_PUBLISHER_RSA_SIGNING_BACKEND_H_
