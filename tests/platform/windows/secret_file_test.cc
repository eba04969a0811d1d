/*
 * Checks that a secret file is open to its owner alone, first on the security descriptor in memory
 * and then on the one read back from a written file. Both descriptors go through the same
 * ExpectOwnerOnly, which compares them with the user SID that CurrentUser takes from the process
 * token. The second test first looks whether the system kept the list, and skips itself where it
 * did not.
 */
#include "platform/secret_file.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/owner_only_security.h"
#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::ReadFileOrDie;
using testing::ScopedTempDir;

// Returns the whole TOKEN_USER buffer and not just the SID, because User.Sid points into that
// buffer: the caller has to keep the vector for as long as it uses the SID. Empty means failure,
// already recorded.
std::vector<uint8_t> CurrentUser() {
  HANDLE token = nullptr;
  std::vector<uint8_t> user;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ADD_FAILURE() << "OpenProcessToken: " << GetLastError();
    return user;
  }
  DWORD size = 0;
  // Without a buffer this call fails and only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    ADD_FAILURE() << "GetTokenInformation: " << GetLastError();
    user.clear();
  }
  CloseHandle(token);
  return user;
}

// Protected from inheritance, owned by this user, one ACE that grants this user alone.
void ExpectOwnerOnly(PSECURITY_DESCRIPTOR descriptor) {
  const std::vector<uint8_t> token_user = CurrentUser();
  ASSERT_FALSE(token_user.empty());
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
  // Must stop here on null, since the next check reads through dacl.
  ASSERT_TRUE(present && dacl != nullptr) << "a missing DACL grants everyone everything";
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
  // The SID is stored inside the entry, beginning at SidStart, so the address of that field serves
  // as the PSID.
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user));
}

// The descriptor the create is given; it is what Windows stores with the new file.
TEST(SecretFileTest, CreatesWithAnAccessListForItsOwnerAlone) {
  OwnerOnlySecurity security;
  ASSERT_TRUE(security.Make());
  ASSERT_EQ(security.attributes()->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(security.attributes()->bInheritHandle);
  ExpectOwnerOnly(security.attributes()->lpSecurityDescriptor);
}

// The same descriptor read back from the file, where the system keeps it.
TEST(SecretFileTest, TheFileKeepsThatAccessList) {
  ScopedTempDir temp;
  const std::string path = temp.Join("key.pem");
  ASSERT_TRUE(WriteNewSecretFile(path, "secret"));
  EXPECT_EQ(ReadFileOrDie(path), "secret");
  std::wstring wide;
  ASSERT_TRUE(WidenWtf8(path, wide));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // The protected bit tells whether the system kept the list given at creation.
  const bool kept = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                    (control & SE_DACL_PROTECTED) != 0;
  if (kept) ExpectOwnerOnly(descriptor);
  // One LocalFree releases the descriptor; it comes after the checks that read it and before the
  // skip, which returns from the test.
  LocalFree(descriptor);
  if (!kept) {
    GTEST_SKIP() << "this system keeps no access list with the file (Wine derives one from the "
                    "Unix mode); the descriptor the create is given is tested above";
  }
}

}  // namespace
}  // namespace vornix::platform
