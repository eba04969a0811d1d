// The listing of an open directory entry by entry, with each entry's own status (see
// directory_walk.h).
#include "platform/posix/directory_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fault.h"

namespace vornix::platform {

EntryWalk WalkEntriesAt(int fd, const std::function<bool(const char*, const struct stat&)>& visit,
                        std::string* failed_name) {
  if (InjectFault(FaultCall::kListDirectory)) return EntryWalk::kNotOpened;
  // fdopendir takes the descriptor it is given, so it is given a copy: fd stays the caller's.
  const int listing_fd = dup(fd);
  if (listing_fd < 0) return EntryWalk::kNotOpened;
  UniqueDirectory listing(fdopendir(listing_fd));
  if (listing == nullptr) {
    close(listing_fd);
    return EntryWalk::kNotOpened;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (entry == nullptr) return errno == 0 ? EntryWalk::kDone : EntryWalk::kUnlistable;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat status {};
    if (InjectFault(FaultCall::kStat) ||
        fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (failed_name != nullptr) *failed_name = entry->d_name;
      return EntryWalk::kUnexaminable;
    }
    if (!visit(entry->d_name, status)) return EntryWalk::kStopped;
  }
}

}  // namespace vornix::platform
