#include "platform/secret_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/refusal.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

// The user of this process's token: the one account the new file grants anything to.
bool CurrentUser(std::vector<uint8_t>& token_user) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token = AdoptHandle(raw);
  DWORD size = 0;
  GetTokenInformation(ToHandle(token), TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return false;
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(ToHandle(token), TokenUser, buffer.data(), size, &size)) return false;
  token_user = std::move(buffer);
  return true;
}

// A DACL of one ACE, full access for sid, protected so that no ACE of the parent directory is
// inherited into it.
bool OwnerOnlyAcl(PSID sid, std::vector<uint8_t>& acl) {
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  std::vector<uint8_t> buffer(size);
  auto* list = reinterpret_cast<PACL>(buffer.data());
  if (!InitializeAcl(list, size, ACL_REVISION) ||
      !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid)) {
    return false;
  }
  acl = std::move(buffer);
  return true;
}

bool WriteAll(NativeHandle file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    if (!WriteSome(file, reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done,
                   written) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool WriteNewSecretFile(const std::string& path, const std::string& bytes) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) {
    Refuse("it cannot be created");
    return false;
  }
  std::vector<uint8_t> token_user;
  std::vector<uint8_t> acl;
  SECURITY_DESCRIPTOR descriptor;
  if (!CurrentUser(token_user)) {
    Refuse("the current user cannot be found");
    return false;
  }
  PSID user = reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
  // The user is the owner too: an elevated administrator's files would otherwise belong to the
  // Administrators group, whose members could then rewrite the DACL.
  if (!OwnerOnlyAcl(user, acl) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor, user, FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    Refuse("its owner-only access list cannot be made");
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
  if (InjectFault(FaultCall::kOpen)) return false;
  // The access list is given to the create itself, so the file is never open to others, not even
  // for a moment; a reparse point at the path is the path's own entry and makes CREATE_NEW fail.
  UniqueHandle file =
      AdoptHandle(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    Refuse(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? "it already exists"
                                                                       : "it cannot be created");
    return false;
  }
  if (!WriteAll(file.get(), bytes) || !SyncFile(file.get())) {
    file.Reset();
    RemoveFile(path);
    Refuse("it cannot be written");
    return false;
  }
  return true;
}

}  // namespace vornix::platform
