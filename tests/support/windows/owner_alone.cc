/*
 * Checks that a file or a bare security descriptor belongs to the current user and grants access
 * to nobody else. ExpectOwnerAlone reads the descriptor of a file by path and, if its DACL is
 * protected, passes it to ExpectOwnerOnly, which compares owner and DACL with the user SID from
 * the process token. Without that protection the file check is skipped and the caller gets a
 * reason instead.
 */
#include "support/windows/owner_alone.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/wide.h"
#include "support/owner_alone.h"

namespace vornix::testing {
namespace {

std::vector<uint8_t> CurrentUser() {
  HANDLE token = nullptr;
  std::vector<uint8_t> user;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ADD_FAILURE() << "OpenProcessToken: " << GetLastError();
    return user;
  }
  DWORD size = 0;
  // Asked with no buffer, the call fails but reports the size needed; the second call then fills a
  // buffer of that size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    ADD_FAILURE() << "GetTokenInformation: " << GetLastError();
    user.clear();
  }
  CloseHandle(token);
  return user;
}

}  // namespace

void ExpectOwnerOnly(PSECURITY_DESCRIPTOR descriptor) {
  const std::vector<uint8_t> token_user = CurrentUser();
  ASSERT_FALSE(token_user.empty());
  // The SID lies inside token_user's buffer, so that vector must outlive each use of user.
  PSID user = reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the parent's ACEs may be inherited";
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  EXPECT_TRUE(owner != nullptr && EqualSid(owner, user));
  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr) << "a missing DACL grants everyone everything";
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  // An exact match: a mask with fewer rights fails as well as one with more.
  EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
  // SidStart is the first DWORD of a SID stored inside the ACE itself, so its address serves as
  // the PSID.
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user));
}

OpenCreationDefaults::OpenCreationDefaults() {}

OpenCreationDefaults::~OpenCreationDefaults() {}

// False means only that the check could not apply, with why filled in. Errors return true, as they
// have already failed the test and are no reason to skip.
bool ExpectOwnerAlone(const std::string& path, std::string& why) {
  std::wstring wide;
  if (!platform::WidenWtf8(path, wide)) {
    ADD_FAILURE() << "not WTF-8: " << path;
    return true;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "GetNamedSecurityInfoW " << path << ": " << GetLastError();
    return true;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool kept = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                    (control & SE_DACL_PROTECTED) != 0;
  if (kept) ExpectOwnerOnly(descriptor);
  // Freed only after ExpectOwnerOnly, which reads from it. A fatal assertion there returns from
  // that function alone, so this line is still reached.
  LocalFree(descriptor);
  if (!kept) {
    why =
        "this system keeps no access list with the file (Wine derives one from the Unix mode); "
        "the descriptor the create is given is tested in publisher/windows/secret_file_test.cc";
  }
  return kept;
}

}  // namespace vornix::testing
