// The check that a tree is the user's own (no entry that anyone else can change), walked on
// descriptors so that nothing swapped in during the walk is followed.
#include "platform/tree_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/posix/directory_walk.h"
#include "platform/posix/mode_text.h"
#include "platform/posix/open.h"
#include "platform/refusal_reason.h"
#include "platform/writers.h"

namespace vornix::platform {
namespace {

// One entry: nobody but this user and root may change it (platform/writers.h judges the owner,
// the mode bits and the access list), and it must be a regular file, a directory or a link.
bool EntryIsOwn(const struct stat& status, const std::string& path) {
  if (!S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
    Refuse([&] { return path + " is not a regular file, a directory or a symbolic link"; });
    return false;
  }
  std::vector<std::string> writers;
  if (!OtherWriters(path, writers, StickyDirectories::kCountsAsWritable)) {
    Refuse([&] { return path + " cannot be examined"; });
    return false;
  }
  if (writers.empty()) return true;
  Refuse([&] {
    std::string named;
    for (const std::string& writer : writers) named += (named.empty() ? "" : ", ") + writer;
    return path + " can be changed by another than this user and root: " + named + " (mode " +
           ModeText(status.st_mode) + ", owner uid " + std::to_string(status.st_uid) + ")";
  });
  return false;
}

bool TreeIsOwn(UniqueFd directory_fd, const std::string& path, int depth) {
  if (depth > kMaxTreeDepth) {
    Refuse([&] { return path + " lies deeper than a version's tree may"; });
    return false;
  }
  const int fd = directory_fd.get();
  std::string unexaminable;
  const EntryWalk walk = WalkEntriesAt(
      fd,
      [&](const char* name, const struct stat& status) {
        const std::string entry_path = path + "/" + name;
        if (!EntryIsOwn(status, entry_path)) return false;
        if (!S_ISDIR(status.st_mode)) return true;
        UniqueFd child = OpenAtWithFlags(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!child.valid()) {
          Refuse([&] { return entry_path + " cannot be opened"; });
          return false;
        }
        // The directory opened is the one examined: a swap in between changes its identity.
        struct stat opened {};
        if (fstat(child.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
            opened.st_dev != status.st_dev) {
          Refuse([&] { return entry_path + " changed while it was examined"; });
          return false;
        }
        return TreeIsOwn(std::move(child), entry_path, depth + 1);
      },
      &unexaminable);
  switch (walk) {
    case EntryWalk::kDone:
      return true;
    case EntryWalk::kUnlistable:
      Refuse([&] { return path + " cannot be listed"; });
      return false;
    case EntryWalk::kUnexaminable:
      Refuse([&] { return path + "/" + unexaminable + " cannot be examined"; });
      return false;
    case EntryWalk::kStopped:
    case EntryWalk::kNotOpened:
      return false;
  }
  return false;
}

// The directory at path and the one that holds it; fd receives the opened directory.
bool DirectoryAndParentAreOwn(const std::string& path, UniqueFd& fd) {
  struct stat parent {};
  const std::string parent_path = ParentDirectory(path);
  if (InjectFault(FaultCall::kStat) || stat(parent_path.c_str(), &parent) != 0) {
    Refuse([&] { return parent_path + " cannot be examined"; });
    return false;
  }
  if (!EntryIsOwn(parent, parent_path)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  fd = OpenWithFlags(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  struct stat status {};
  if (!fd.valid() || fstat(fd.get(), &status) != 0) {
    Refuse([&] { return path + " cannot be opened as a directory"; });
    return false;
  }
  return EntryIsOwn(status, path);
}

}  // namespace

bool OnlyOwnerCanChangeTree(const std::string& path) {
  UniqueFd fd;
  return DirectoryAndParentAreOwn(path, fd) && TreeIsOwn(std::move(fd), path, 0);
}

bool OnlyOwnerCanChangeDirectory(const std::string& path) {
  UniqueFd fd;
  return DirectoryAndParentAreOwn(path, fd);
}

bool MakeOwnDirectory(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    RefuseFor(RefusalReason::kNotADirectory, path);
    return false;
  }
  if (InjectFault(FaultCall::kOpen) || (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ||
      !SyncDirectory(ParentDirectory(path))) {
    RefuseFor(RefusalReason::kCannotBeMade, path);
    return false;
  }
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace vornix::platform
