#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fault.h"
#include "platform/linux/open.h"

namespace vornix::platform {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// d_type is only a hint some file systems leave out; then the entry itself is asked, without
// following a symbolic link, so that a link to a directory never counts as one.
bool IsRealDirectory(DIR* directory, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  if (InjectFault(FaultCall::kStat)) return false;
  struct stat status {};
  if (fstatat(dirfd(directory), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(status.st_mode);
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

bool OthersLetReplace(const std::string&) { return true; }

}  // namespace vornix::platform
