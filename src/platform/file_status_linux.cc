#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>

namespace vornix::platform {

// No fault seam here: this runs only when a refusal sink asks for words, and must not shift the
// steps that crash tests count.
bool GetFileStatus(const std::string& path, FileStatus& status) {
  status = FileStatus{};
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISLNK(info.st_mode)) {
    status.kind = FileKind::kSymbolicLink;
  } else if (S_ISREG(info.st_mode)) {
    status.kind = FileKind::kRegularFile;
    status.size = static_cast<uint64_t>(info.st_size);
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = FileKind::kDirectory;
  } else {
    status.kind = FileKind::kOther;
  }
  return true;
}

}  // namespace vornix::platform
