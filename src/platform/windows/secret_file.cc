#include "platform/secret_file.h"

#include "platform/refusal.h"

namespace vornix::platform {

// Only the publisher's tool writes secrets (a new private key), and it runs on Linux.
bool WriteNewSecretFile(const std::string&, const std::string&) {
  Refuse("private keys are written by the publisher's tool, which runs on Linux");
  return false;
}

}  // namespace vornix::platform
