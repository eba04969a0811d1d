#ifndef VORNIX_PLATFORM_FILE_STATUS_H_
#define VORNIX_PLATFORM_FILE_STATUS_H_

#include <cstdint>
#include <string>

namespace vornix::platform {

enum class FileKind { kMissing, kRegularFile, kSymbolicLink, kDirectory, kOther };

struct FileStatus {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;  // st_size; meaningful for a regular file only
};

// What lstat sees at path, a symbolic link reported as itself. It only puts a refusal into words
// after the check has already failed; no decision rests on it. False when lstat fails for a
// reason other than the path being absent (status then says kMissing).
bool GetFileStatus(const std::string& path, FileStatus& status);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_FILE_STATUS_H_
