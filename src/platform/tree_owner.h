#ifndef VORNIX_PLATFORM_TREE_OWNER_H_
#define VORNIX_PLATFORM_TREE_OWNER_H_

// Whether a directory tree is its owner's alone, the condition on which an updater moves a staged
// version into versions/.

#include <string>

namespace vornix::platform {

// Whether nobody but this process's user and the system's administrator owns or can change the
// directory at path, the directory that holds it, and everything below it, so that a tree moved
// into versions/ runs nothing another user put or can still change there. The refusal names the
// first entry that fails and why. Each entry is judged by OtherWriters (platform/writers.h): its
// owner, its mode bits and its access list, a sticky directory counting as writable. Linux also
// refuses devices, FIFOs and sockets. Windows: every entry's owner must be the token's user,
// SYSTEM or the Administrators group, and its access list may allow writing, deleting or
// changing the permissions to nobody else (inherit-only entries, which apply only to new
// children, and CREATOR OWNER aside); a missing access list is refused.
bool OnlyOwnerCanChangeTree(const std::string& path);

// The same judgement of the directory at path and of the directory that holds it, without what
// lies below it.
bool OnlyOwnerCanChangeDirectory(const std::string& path);

// Makes the directory at path when missing, durably, with mode 0700 on Linux (on Windows with the
// access list it inherits); true when a real directory is there afterwards.
bool MakeOwnDirectory(const std::string& path);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_TREE_OWNER_H_
