#ifndef VORNIX_PLATFORM_POSIX_ACCESS_LIST_H_
#define VORNIX_PLATFORM_POSIX_ACCESS_LIST_H_

// A file's access list beyond its mode, as far as the judgement of who else may write it needs
// it. Each Unix keeps and reads access lists its own way, so the reading is the system's own
// (linux/access_list.cc) and the judgement above it (writers.cc) is the same on all of them.
// Internal to the POSIX backend: portable code never includes this header.

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::platform {

struct AccessEntry {
  enum class Kind {
    kNamedUser,    // a user the list names, by id
    kOwningGroup,  // the file's own group
    kNamedGroup,   // a group the list names, by id
    kMask,         // the most that named users and groups, and the owning group, are granted
    kOther,        // everyone else
  };
  Kind kind = Kind::kOther;
  bool writes = false;
  uint32_t id = 0;
};

// The entries of path's access list (lstat: a symbolic link is judged as itself). False when the
// file has none beyond its mode, or the file system keeps none: the mode then says it all.
bool ReadAccessList(const std::string& path, std::vector<AccessEntry>& entries);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_ACCESS_LIST_H_
