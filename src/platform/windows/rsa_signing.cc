#include "platform/rsa_signing.h"

#include "platform/refusal.h"

namespace vornix::platform {

// Publishers make keys and sign on their build machines with the Linux tool; the Windows image
// of the library carries no private-key code, so each of these fails and says why.
namespace {

bool NotOnWindows() {
  Refuse("keys are made and read by the publisher's tool, which runs on Linux");
  return false;
}

}  // namespace

bool GenerateRsaKeyPair(unsigned, std::string&, std::string&) { return NotOnWindows(); }

bool SignRsaSha256(const std::string&, const uint8_t*, size_t, std::vector<uint8_t>&) {
  return NotOnWindows();
}

bool ReadRsaPublicKeyPem(const std::string&, RsaPublicNumbers&) { return NotOnWindows(); }

bool ReadRsaPrivateKeyPublicNumbers(const std::string&, RsaPublicNumbers&) {
  return NotOnWindows();
}

}  // namespace vornix::platform
