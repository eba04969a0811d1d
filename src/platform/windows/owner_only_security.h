#ifndef VORNIX_PLATFORM_WINDOWS_OWNER_ONLY_SECURITY_H_
#define VORNIX_PLATFORM_WINDOWS_OWNER_ONLY_SECURITY_H_

// The owner-only security descriptor that a secret file is created with on Windows.

#include <windows.h>

#include <cstdint>
#include <vector>

namespace vornix::platform {

// The security a secret file is created with: owned by the user of this process's token, with a
// protected DACL (nothing inherited from the parent directory) of one ACE that grants that user
// full access, so no other account, administrators included, is granted anything.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() = default;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // False when the token's user or the access list cannot be had.
  bool Make();

  // Valid only after a successful Make, for as long as this object lives.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PSID user() const;

 private:
  std::vector<uint8_t> token_user_;
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WINDOWS_OWNER_ONLY_SECURITY_H_
