// Making the owner-only descriptor from this process's token user.

#include "platform/windows/owner_only_security.h"

#include <utility>

#include "platform/unique_handle.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

bool TokenUserOfThisProcess(std::vector<uint8_t>& token_user) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueObjectHandle token(raw);
  DWORD size = 0;
  // Called without a buffer to learn the size; this call is expected to fail, so only size is
  // looked at.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return false;
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
  // Moved, not copied: the SID pointer inside points into this same buffer.
  token_user = std::move(buffer);
  return true;
}

}  // namespace

PSID OwnerOnlySecurity::user() const {
  return reinterpret_cast<const TOKEN_USER*>(token_user_.data())->User.Sid;
}

bool OwnerOnlySecurity::Make() {
  if (!TokenUserOfThisProcess(token_user_)) return false;
  PSID sid = user();
  // The ACE structure already counts the SID's first DWORD, hence the subtraction. A 28-byte SID
  // gives 8 + 12 - 4 + 28 = 44 bytes.
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  acl_.assign(size, 0);
  auto* acl = reinterpret_cast<PACL>(acl_.data());
  // The user is the owner too: an elevated administrator's new files would otherwise belong to
  // the Administrators group, whose members could then rewrite the DACL.
  if (!InitializeAcl(acl, size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  // FALSE keeps child processes from inheriting a handle created with these attributes.
  attributes_ = {sizeof(attributes_), &descriptor_, FALSE};
  return true;
}

}  // namespace vornix::platform
