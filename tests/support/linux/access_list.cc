// SetAccessList in the kernel's extended-attribute form.

#include "support/linux/access_list.h"

#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

namespace vornix::testing {

bool SetAccessList(const std::string& path, const std::vector<AccessListEntry>& entries) {
  std::string bytes;
  auto put = [&](const void* data, size_t size) {
    bytes.append(static_cast<const char*>(data), size);
  };
  const uint32_t version = POSIX_ACL_XATTR_VERSION;
  put(&version, sizeof(version));
  for (const AccessListEntry& entry : entries) {
    put(&entry.tag, sizeof(entry.tag));
    put(&entry.permissions, sizeof(entry.permissions));
    put(&entry.id, sizeof(entry.id));
  }
  return setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

}  // namespace vornix::testing
