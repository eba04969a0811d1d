// A Windows tree whose access list lets everyone write is refused.

#include "platform/tree_owner.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

#include "base/refusal.h"
#include "fs/path.h"
#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

// Whether the file's stored access list grants Everyone (S-1-1-0) a right to write.
bool EveryoneMayWrite(const std::wstring& path) {
  // dacl will point into descriptor, so freeing the descriptor is enough, and only after the loop.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) == 0) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    LPWSTR text = nullptr;
    // The type comes first: the SID is at SidStart in this kind of entry, while others may be laid
    // out differently. text is allocated only when the conversion succeeds, so it is freed inside
    // the branch.
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text) != 0) {
      found = found || (std::wstring(text) == L"S-1-1-0" && (allowed->Mask & FILE_WRITE_DATA));
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return found;
}

// A file whose access list lets Everyone write it is refused, and the refusal names it.
TEST(TreeOwnerWindowsTest, AFileEveryoneMayWriteIsRefused) {
  testing::ScopedTempDir base;
  const std::string tree = JoinPath(base.path(), "tree");
  ASSERT_TRUE(MakeOwnDirectory(tree));
  const std::string file = JoinPath(tree, "launcher.exe");
  std::wstring wide;
  ASSERT_TRUE(WidenWtf8(file, wide));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected list (P) with two entries that grant full access: OW, the owner's rights, and WD,
  // Everyone. Full access includes FILE_WRITE_DATA, so EveryoneMayWrite finds the second entry if
  // the system kept the list.
  ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;;FA;;;OW)(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr),
            0);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // The create is done with the descriptor by now; it is freed before the assertion, which would
  // leave the test on failure.
  LocalFree(descriptor);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  if (!EveryoneMayWrite(wide)) GTEST_SKIP() << "this system keeps no access list of the file";
  // Has to exist before the call whose refusals it collects.
  RefusalListener refusals;
  EXPECT_FALSE(OnlyOwnerCanChangeTree(tree));
  EXPECT_NE(refusals.First().find("can be changed by another account (S-1-1-0)"), std::string::npos)
      << refusals.First();
}

}  // namespace
}  // namespace vornix::platform
