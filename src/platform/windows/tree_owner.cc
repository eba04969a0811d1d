// The Windows form of tree_owner.h: every entry's owner and access list read through advapi32,
// loaded from System32.

#include "platform/tree_owner.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <vector>

#include "base/refusal.h"
#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/refusal_reason.h"
#include "platform/unique_handle.h"
#include "platform/windows/system_library.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

using UniqueSearch = ScopedHandle<SearchHandleTraits>;

// The security calls live in advapi32.dll. Looked up from System32 at the first use, as bcrypt's
// are, so that an image using this library imports nothing beyond what it did (a launcher linked
// with the static library imports KERNEL32.dll and msvcrt.dll alone).
struct Advapi {
  decltype(&OpenProcessToken) OpenToken;
  decltype(&GetTokenInformation) TokenInformation;
  decltype(&CreateWellKnownSid) WellKnownSid;
  decltype(&EqualSid) SidsEqual;
  decltype(&ConvertSidToStringSidW) SidToString;
  decltype(&GetNamedSecurityInfoW) NamedSecurityInfo;
  decltype(&GetAce) Ace;
};

const Advapi* Security() {
  static const Advapi* const functions = []() -> const Advapi* {
    static Advapi found{};
    HMODULE module = LoadFromSystem32(L"advapi32.dll");
    if (module == nullptr) return nullptr;
    const bool all = LookUpFunction(module, "OpenProcessToken", found.OpenToken) &&
                     LookUpFunction(module, "GetTokenInformation", found.TokenInformation) &&
                     LookUpFunction(module, "CreateWellKnownSid", found.WellKnownSid) &&
                     LookUpFunction(module, "EqualSid", found.SidsEqual) &&
                     LookUpFunction(module, "ConvertSidToStringSidW", found.SidToString) &&
                     LookUpFunction(module, "GetNamedSecurityInfoW", found.NamedSecurityInfo) &&
                     LookUpFunction(module, "GetAce", found.Ace);
    return all ? &found : nullptr;
  }();
  return functions;
}

// The rights through which someone changes a file or directory or what it holds.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The accounts besides this user that may own or change a version: the system and its
// administrators, who can change anything anyway, and CREATOR OWNER, which stands for the owner.
class Trusted {
 public:
  bool Load() {
    api_ = Security();
    if (api_ == nullptr) return false;
    HANDLE token = nullptr;
    if (api_->OpenToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
    DWORD size = 0;
    api_->TokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got =
        size != 0 && api_->TokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) return false;
    return Add(WinLocalSystemSid) && Add(WinBuiltinAdministratorsSid) && Add(WinCreatorOwnerSid);
  }
  PSID user() const { return reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid; }
  bool Contains(PSID sid) const {
    if (api_->SidsEqual(sid, user()) != 0) return true;
    for (const auto& known : known_) {
      if (api_->SidsEqual(sid, const_cast<BYTE*>(known.data())) != 0) return true;
    }
    return false;
  }
  const Advapi& api() const { return *api_; }

 private:
  bool Add(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (api_->WellKnownSid(type, nullptr, sid.data(), &size) == 0) return false;
    sid.resize(size);
    known_.push_back(std::move(sid));
    return true;
  }
  const Advapi* api_ = nullptr;
  std::vector<BYTE> user_;
  std::vector<std::vector<BYTE>> known_;
};

std::string SidText(const Advapi& api, PSID sid) {
  LPWSTR text = nullptr;
  if (api.SidToString(sid, &text) == 0) return "an unknown account";
  std::string narrow = NarrowToWtf8(text, std::wcslen(text));
  LocalFree(text);
  return narrow;
}

bool EntryIsOwn(const std::wstring& wide, const Trusted& trusted) {
  const std::string path = NarrowToWtf8(wide);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (InjectFault(FaultCall::kStat) ||
      trusted.api().NamedSecurityInfo(
          wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    Refuse([&] { return path + ": its owner and access list cannot be read"; });
    return false;
  }
  bool own = true;
  if (owner == nullptr || !trusted.Contains(owner)) {
    Refuse([&] {
      return path + " is owned by another account (" +
             (owner ? SidText(trusted.api(), owner) : "none") +
             "), not by this user, SYSTEM or Administrators";
    });
    own = false;
  } else if (dacl == nullptr) {
    Refuse([&] { return path + " has no access list, which lets everyone change it"; });
    own = false;
  } else {
    for (DWORD i = 0; own && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (trusted.api().Ace(dacl, i, &ace) == 0) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
        continue;
      }
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if ((allowed->Mask & kChangeRights) != 0 && !trusted.Contains(sid)) {
        Refuse([&] {
          return path + " can be changed by another account (" + SidText(trusted.api(), sid) + ")";
        });
        own = false;
      }
    }
  }
  LocalFree(descriptor);
  return own;
}

bool TreeIsOwn(const std::wstring& directory, const Trusted& trusted, int depth) {
  if (depth > kMaxTreeDepth || InjectFault(FaultCall::kListDirectory)) return false;
  WIN32_FIND_DATAW found{};
  UniqueSearch search(FindFirstFileW((directory + L"\\*").c_str(), &found));
  if (!search.valid()) return false;
  for (bool have_entry = true; have_entry; have_entry = FindNextFileW(search.get(), &found) != 0) {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      continue;
    }
    const std::wstring path = directory + L"\\" + found.cFileName;
    if (!EntryIsOwn(path, trusted)) return false;
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !TreeIsOwn(path, trusted, depth + 1)) {
      return false;
    }
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// The directory at path and the one that holds it, judged with the trusted accounts loaded.
bool DirectoryAndParentAreOwn(const std::string& path, std::wstring& wide, Trusted& trusted) {
  if (!WidenWtf8(path, wide)) return false;
  while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  if (!trusted.Load()) {
    Refuse("this process's user cannot be read from its token");
    return false;
  }
  const size_t cut = wide.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && !EntryIsOwn(wide.substr(0, cut), trusted)) {
    return false;
  }
  return EntryIsOwn(wide, trusted);
}

}  // namespace

bool OnlyOwnerCanChangeTree(const std::string& path) {
  std::wstring wide;
  Trusted trusted;
  return DirectoryAndParentAreOwn(path, wide, trusted) && TreeIsOwn(wide, trusted, 0);
}

bool OnlyOwnerCanChangeDirectory(const std::string& path) {
  std::wstring wide;
  Trusted trusted;
  return DirectoryAndParentAreOwn(path, wide, trusted);
}

bool MakeOwnDirectory(const std::string& path) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return true;
    }
    RefuseFor(RefusalReason::kNotADirectory, path);
    return false;
  }
  if (InjectFault(FaultCall::kOpen) ||
      (CreateDirectoryW(wide.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)) {
    RefuseFor(RefusalReason::kCannotBeMade, path);
    return false;
  }
  return true;
}

}  // namespace vornix::platform
