// Directories on a POSIX system: listing, durable creation and removal, the no-replace move of a
// version and the flush of a tree, on descriptors opened without following links.
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/posix/directory_walk.h"
#include "platform/posix/open.h"
#include "platform/posix/system_extensions.h"

namespace vornix::platform {
namespace {

// d_type is only a hint some file systems leave out; then the entry itself is asked, without
// following a symbolic link, so that a link to a directory never counts as one.
bool IsRealDirectory(DIR* directory, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  if (InjectFault(FaultCall::kStat)) return false;
  struct stat status {};
  if (fstatat(dirfd(directory), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(status.st_mode);
}

// Flushes what is below the open directory, then the directory itself; takes the descriptor.
bool SyncOpenTree(UniqueFd directory_fd, int depth) {
  if (depth > kMaxTreeDepth) return false;
  const int fd = directory_fd.get();
  const EntryWalk walk = WalkEntriesAt(fd, [&](const char* name, const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
      if (InjectFault(FaultCall::kOpen)) return false;
      UniqueFd child = OpenAtWithFlags(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      return child.valid() && SyncOpenTree(std::move(child), depth + 1);
    }
    if (S_ISREG(status.st_mode)) {
      if (InjectFault(FaultCall::kOpen)) return false;
      UniqueFd file = OpenAtWithFlags(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      return file.valid() && SyncFile(file.get());
    }
    return true;
  });
  return walk == EntryWalk::kDone && SyncFile(fd);
}

}  // namespace

bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  if (InjectFault(FaultCall::kListDirectory)) return false;
  UniqueFd fd = OpenWithIntent(path, OpenIntent::kDirectory);
  if (!fd.valid()) return false;
  UniqueDirectory directory(fdopendir(fd.get()));
  if (directory == nullptr) return false;
  fd.Release();  // the DIR owns the descriptor now
  for (;;) {
    if (InjectFault(FaultCall::kListDirectory)) break;
    errno = 0;
    const dirent* entry = readdir(directory.get());
    if (entry == nullptr) break;  // the end, or an error that ends the listing
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back({entry->d_name, IsRealDirectory(directory.get(), *entry)});
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CanChangeEntriesIn(const std::string& path) {
  // Writing and searching the directory is what creating, renaming and removing its entries
  // take; the effective ids decide, as they do for the saves themselves.
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool ResolveDirectory(const std::string& path, std::string& resolved) {
  std::string full;
  if (path.empty() || InjectFault(FaultCall::kStat) || !FullPath(path, full)) return false;
  struct stat status {};
  if (full == "/" || stat(full.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  resolved = full;
  return true;
}

bool SyncDirectoryTree(const std::string& directory) {
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd fd = OpenWithFlags(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (!fd.valid()) return false;
  return SyncOpenTree(std::move(fd), 0);
}

bool SyncDirectoryEntries(const std::string& path) { return SyncDirectory(path); }

bool MakeDirectoryDurably(const std::string& path) {
  if (IsDirectory(path)) return true;
  if (InjectFault(FaultCall::kOpen)) return false;
  if (mkdir(path.c_str(), 0755) != 0) return errno == EEXIST && IsDirectory(path);
  return SyncDirectory(ParentDirectory(path));
}

bool RemoveEmptyDirectory(const std::string& path) {
  if (InjectFault(FaultCall::kUnlink)) return false;
  return rmdir(path.c_str()) == 0;
}

MoveResult MoveDirectoryNoReplace(const std::string& from, const std::string& to) {
  if (InjectFault(FaultCall::kRename)) return MoveResult::kFailed;
  if (!RenameNoReplace(from, to)) {
    return errno == EEXIST ? MoveResult::kTargetExists : MoveResult::kFailed;
  }
  const std::string target_directory = ParentDirectory(to);
  if (!SyncDirectory(target_directory)) return MoveResult::kFailed;
  const std::string source_directory = ParentDirectory(from);
  if (source_directory != target_directory && !SyncDirectory(source_directory)) {
    return MoveResult::kFailed;
  }
  return MoveResult::kMoved;
}

bool OthersLetReplace(const std::string&) { return true; }

}  // namespace vornix::platform
