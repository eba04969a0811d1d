// The Windows form of writers.h: the owner and the allowing entries of each DACL that grant a right
// to change.

#include "platform/writers.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/unique_handle.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

// The rights that let an account change a file or directory, or what is in it: write or append
// its data (in a directory: create files or subdirectories in it), remove it or what is in it,
// or change its owner or access list and so give itself any of these.
constexpr ACCESS_MASK kChangeRights = GENERIC_ALL | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER |
                                      DELETE | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                      FILE_DELETE_CHILD;

// Frees what LocalAlloc gave, on every way out.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

bool TokenUser(std::vector<uint8_t>& token_user) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueObjectHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return false;
  token_user.assign(size, 0);
  return GetTokenInformation(token.get(), ::TokenUser, token_user.data(), size, &size) != 0;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

// The system's own accounts and the administrators, who can change anything anyway.
bool IsTrusted(PSID sid, PSID self) {
  if (EqualSid(sid, self)) return true;
  if (IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
      IsWellKnown(sid, WinCreatorOwnerSid) || IsWellKnown(sid, WinCreatorOwnerRightsSid)) {
    return true;
  }
  // The account that owns the system's own files: NT SERVICE\TrustedInstaller.
  static const SID_IDENTIFIER_AUTHORITY kNt = SECURITY_NT_AUTHORITY;
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
  if (std::equal(std::begin(authority->Value), std::end(authority->Value), kNt.Value) &&
      *GetSidSubAuthorityCount(sid) == 6 && *GetSidSubAuthority(sid, 0) == 80 &&
      *GetSidSubAuthority(sid, 1) == 956008885u) {
    return true;
  }
  return false;
}

// "every user" for the groups that hold every account, else the account's name, else its SID.
std::string WriterPhrase(PSID sid) {
  if (IsWellKnown(sid, WinWorldSid) || IsWellKnown(sid, WinAuthenticatedUserSid) ||
      IsWellKnown(sid, WinBuiltinUsersSid) || IsWellKnown(sid, WinInteractiveSid)) {
    return "every user";
  }
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    std::wstring account = domain_size > 0 ? std::wstring(domain) + L"\\" + name : name;
    return (use == SidTypeUser ? "user " : "the members of group ") + NarrowToWtf8(account);
  }
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return "the account " + NarrowToWtf8(text);
  }
  return "an account whose name cannot be read";
}

void AddOnce(std::vector<std::string>& writers, std::string writer) {
  if (std::find(writers.begin(), writers.end(), writer) == writers.end()) {
    writers.push_back(std::move(writer));
  }
}

}  // namespace

// The owner (who may always rewrite the access list) and every account that an allowing entry
// of the DACL lets change the file, but for this user, the system and the administrators. A
// denying entry is not weighed against them: a warning too many is safer than one too few. A
// file without a DACL lets everyone do everything. A sticky bit has no Windows form.
bool OtherWriters(const std::string& path, std::vector<std::string>& writers, StickyDirectories) {
  writers.clear();
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  std::vector<uint8_t> token_user;
  if (!TokenUser(token_user)) return false;
  PSID self = reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  if (owner != nullptr && !IsTrusted(owner, self)) AddOnce(writers, WriterPhrase(owner));
  if (dacl == nullptr) {
    AddOnce(writers, "every user");
    return true;
  }
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & kChangeRights) != 0 && !IsTrusted(sid, self)) {
      AddOnce(writers, WriterPhrase(sid));
    }
  }
  return true;
}

bool OtherWritersOnPath(const std::string&, std::vector<PathWriters>& found) {
  found.clear();
  return true;
}

}  // namespace vornix::platform
