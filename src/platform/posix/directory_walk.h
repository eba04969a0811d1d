#ifndef VORNIX_PLATFORM_POSIX_DIRECTORY_WALK_H_
#define VORNIX_PLATFORM_POSIX_DIRECTORY_WALK_H_

// The one loop over an open directory's entries that the tree walks share (the flush of a tree,
// the check that a tree is the user's own), so that each says only what it does with an entry.

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

namespace vornix::platform {

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// How a walk of a directory's entries ended.
enum class EntryWalk {
  kDone,          // every entry was visited
  kStopped,       // visit returned false
  kNotOpened,     // no listing could be made of the descriptor
  kUnlistable,    // reading the listing failed part way
  kUnexaminable,  // an entry's own status could not be read; failed_name names it
};

// Calls visit(name, status) for every entry of the open directory fd but "." and "..", in the
// order the file system lists them, with the entry's own status (a symbolic link is not
// followed). fd stays open: the listing reads a descriptor of its own. The fault seam is asked
// once before the listing (kListDirectory) and before each entry's status (kStat).
EntryWalk WalkEntriesAt(int fd, const std::function<bool(const char*, const struct stat&)>& visit,
                        std::string* failed_name = nullptr);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_DIRECTORY_WALK_H_
