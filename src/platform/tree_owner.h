#ifndef VORNIX_PLATFORM_TREE_OWNER_H_
#define VORNIX_PLATFORM_TREE_OWNER_H_

#include <string>

namespace vornix::platform {

// Whether nobody but this process's user and the system's administrator owns or can change the
// directory at path, the directory that holds it, and everything below it, so that a tree moved
// into versions/ runs nothing another user put or can still change there. The refusal names the
// first entry that fails and why. Linux: every entry (lstat, links not followed) must be owned
// by the effective uid or by root, and no entry but a symbolic link (whose own mode means
// nothing) may have the group or other write bit; an access list grants a named user or group
// no more than its mask, which is the group bits of the mode, so no group write bit means no
// write through the list either. Devices, FIFOs and sockets are refused. Windows: every entry's
// owner must be the token's user, SYSTEM or the Administrators group, and its access list may
// allow writing, deleting or changing the permissions to nobody else (inherit-only entries,
// which apply only to new children, and CREATOR OWNER aside); a missing access list is refused.
bool OnlyOwnerCanChangeTree(const std::string& path);

// The same judgement of the directory at path and of the directory that holds it, without what
// lies below it.
bool OnlyOwnerCanChangeDirectory(const std::string& path);

// Makes the directory at path when missing, durably, with mode 0700 on Linux (on Windows with the
// access list it inherits); true when a real directory is there afterwards.
bool MakeOwnDirectory(const std::string& path);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_TREE_OWNER_H_
