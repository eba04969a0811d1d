// Linux keeps a file's POSIX access list in an extended attribute of its own layout: reading it
// is the Linux side of the writers' judgement, which posix/writers.cc makes the same everywhere.
#include "platform/posix/access_list.h"

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cstring>

namespace vornix::platform {

// The attribute is little-endian: a version word, then tag, permissions and id per entry. The
// owner's own entry is left out, as the owner is judged by the mode.
bool ReadAccessList(const std::string& path, std::vector<AccessEntry>& entries) {
  const ssize_t size = lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
  if (size <= 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const ssize_t got =
      lgetxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
  if (got < static_cast<ssize_t>(sizeof(posix_acl_xattr_header))) return false;
  posix_acl_xattr_header header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) return false;
  for (size_t at = sizeof(header); at + sizeof(posix_acl_xattr_entry) <= static_cast<size_t>(got);
       at += sizeof(posix_acl_xattr_entry)) {
    posix_acl_xattr_entry raw;
    std::memcpy(&raw, bytes.data() + at, sizeof(raw));
    AccessEntry entry;
    switch (le16toh(raw.e_tag)) {
      case ACL_USER:
        entry.kind = AccessEntry::Kind::kNamedUser;
        break;
      case ACL_GROUP_OBJ:
        entry.kind = AccessEntry::Kind::kOwningGroup;
        break;
      case ACL_GROUP:
        entry.kind = AccessEntry::Kind::kNamedGroup;
        break;
      case ACL_MASK:
        entry.kind = AccessEntry::Kind::kMask;
        break;
      case ACL_OTHER:
        entry.kind = AccessEntry::Kind::kOther;
        break;
      default:
        continue;
    }
    entry.writes = (le16toh(raw.e_perm) & ACL_WRITE) != 0;
    entry.id = le32toh(raw.e_id);
    entries.push_back(entry);
  }
  return true;
}

}  // namespace vornix::platform
