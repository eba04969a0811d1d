#ifndef VORNIX_TESTS_SUPPORT_LINUX_ACCESS_LIST_H_
#define VORNIX_TESTS_SUPPORT_LINUX_ACCESS_LIST_H_

// Writing a POSIX access list without the acl package, for the tests of who else can change a file.

#include <linux/posix_acl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::testing {

struct AccessListEntry {
  uint16_t tag;  // ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_GROUP, ACL_MASK or ACL_OTHER
  uint16_t permissions;
  uint32_t id;  // of ACL_USER and ACL_GROUP; kNoAccessListId for the others
};

inline constexpr uint32_t kNoAccessListId = ACL_UNDEFINED_ID;

// Writes the file's POSIX access list in the kernel's own form, as setfacl would, so that no
// package is needed for it. False when the file system keeps no access lists.
bool SetAccessList(const std::string& path, const std::vector<AccessListEntry>& entries);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_LINUX_ACCESS_LIST_H_
