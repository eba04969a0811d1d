#ifndef VORNIX_PLATFORM_POSIX_USER_DATABASE_H_
#define VORNIX_PLATFORM_POSIX_USER_DATABASE_H_

// Lookups in the user and group databases for the object directory and the writers' judgement.
// Internal to the POSIX backend: portable code never includes this header.

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <vector>

namespace vornix::platform {

// The user database's entry for uid, or the group database's for gid. The entry's strings live
// in buffer, which grows while the entry does not fit: a group with many members is larger than
// any fixed buffer. False when there is no such entry or it cannot be read.
bool FindUser(uid_t uid, struct passwd& entry, std::vector<char>& buffer);
bool FindGroup(gid_t gid, struct group& entry, std::vector<char>& buffer);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_USER_DATABASE_H_
