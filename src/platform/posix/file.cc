// Files on a POSIX system: the checked open for reading, the new file, reads and writes, the
// durable move and the copy that never replaces. What POSIX lacks (the unnamed file of a copy, a
// rename that never replaces) comes from system_extensions.h.
#include "platform/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/open.h"
#include "platform/posix/signal_retry.h"
#include "platform/posix/system_extensions.h"
#include "platform/posix/termination.h"

namespace vornix::platform {
namespace {

// How often a fresh temporary name is tried when one is taken.
constexpr int kTemporaryNameAttempts = 16;

bool StatOpenFile(int fd, struct stat& status) {
  if (InjectFault(FaultCall::kStat)) return false;
  return fstat(fd, &status) == 0;
}

// Opens the copy's source and takes its permission bits; set-id bits are never copied.
bool OpenCopySource(const std::string& from, UniqueFd& source, mode_t& permissions) {
  if (OpenForReading(from, source) != OpenResult::kOpened) return false;
  struct stat status {};
  if (!StatOpenFile(source.get(), status)) return false;
  permissions = status.st_mode & 0777;
  return true;
}

bool SetPermissions(int fd, mode_t permissions) {
  if (InjectFault(FaultCall::kStat)) return false;
  return fchmod(fd, permissions) == 0;
}

std::string TemporaryNameBeside(const std::string& to, int attempt) {
  static std::atomic<unsigned> counter{0};
  return to + kCopyTemporaryInfix + std::to_string(getpid()) + "-" + std::to_string(counter++) +
         "-" + std::to_string(attempt);
}

bool CopyThroughTemporaryName(int source, mode_t permissions, const std::string& to) {
  // The named temporary file is removed on every way out; a termination signal waits until then
  // (a state file copies in an instant), so that it cannot leave one behind.
  TerminationSignalsHeld held;
  std::string temporary;
  UniqueFd target;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !target.valid(); ++attempt) {
    temporary = TemporaryNameBeside(to, attempt);
    if (!CreateNewFile(temporary, target) && errno != EEXIST) return false;
  }
  if (!target.valid()) return false;

  bool copied = SetPermissions(target.get(), permissions) && CopyBytesAndSync(source, target.get());
  target.Reset();
  // Unlike rename, this fails when anything is at the target, as the copy must.
  if (copied && !InjectFault(FaultCall::kRename) && RenameNoReplace(temporary, to)) {
    return SyncDirectory(ParentDirectory(to));
  }
  RemoveFile(temporary);
  return false;
}

FileStamp StampOf(const struct stat& status) {
  FileStamp stamp;
  stamp.size = static_cast<uint64_t>(status.st_size);
  stamp.modified_seconds = status.st_mtim.tv_sec;
  stamp.modified_nanoseconds = status.st_mtim.tv_nsec;
  stamp.changed_seconds = status.st_ctim.tv_sec;
  stamp.changed_nanoseconds = status.st_ctim.tv_nsec;
  return stamp;
}

// The open of OpenForReading, with the status it tests the file by.
OpenResult OpenRegularFile(const std::string& path, UniqueFd& fd, struct stat& status) {
  if (InjectFault(FaultCall::kOpen)) return OpenResult::kFailed;
  UniqueFd opened = OpenWithIntent(path, OpenIntent::kReadNoFollow);
  if (!opened.valid()) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return OpenResult::kMissing;
      case ELOOP:
        return OpenResult::kSymbolicLink;
      case ENXIO:  // a socket, or a device without a driver
        return OpenResult::kNotRegular;
      default:
        return OpenResult::kFailed;
    }
  }
  if (!StatOpenFile(opened.get(), status)) return OpenResult::kFailed;
  if (!S_ISREG(status.st_mode)) return OpenResult::kNotRegular;
  fd = std::move(opened);
  return OpenResult::kOpened;
}

}  // namespace

bool PathExists(const std::string& path) {
  if (InjectFault(FaultCall::kStat)) return false;
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

OpenResult OpenForReading(const std::string& path, UniqueFd& fd) {
  struct stat status {};
  return OpenRegularFile(path, fd, status);
}

OpenResult OpenForReading(const std::string& path, UniqueFd& fd, FileStamp& stamp) {
  struct stat status {};
  UniqueFd opened;
  OpenResult result = OpenRegularFile(path, opened, status);
  if (result != OpenResult::kOpened) return result;
  if (status.st_size < 0) return OpenResult::kFailed;
  stamp = StampOf(status);
  fd = std::move(opened);
  return OpenResult::kOpened;
}

bool StatFile(int fd, FileStamp& stamp) {
  struct stat status {};
  if (!StatOpenFile(fd, status) || status.st_size < 0) return false;
  stamp = StampOf(status);
  return true;
}

bool CreateNewFile(const std::string& path, UniqueFd& fd) {
  if (InjectFault(FaultCall::kOpen)) {
    errno = EIO;
    return false;
  }
  UniqueFd created = OpenWithIntent(path, OpenIntent::kCreateNew);
  if (!created.valid()) return false;
  // A umask that takes the owner's own read bit (0477) would leave a state file that no later
  // start can read back: the owner always keeps read and write, the umask still decides the rest.
  // Best effort: a file that keeps the umask's mode is still written whole.
  struct stat status {};
  if (fstat(created.get(), &status) == 0 &&
      (status.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) {
    fchmod(created.get(), (status.st_mode & 07777) | S_IRUSR | S_IWUSR);
  }
  fd = std::move(created);
  return true;
}

bool ReadSome(int fd, uint8_t* buffer, size_t count, size_t& bytes_read) {
  if (InjectFault(FaultCall::kRead)) return false;
  if (InjectFault(FaultCall::kReadEof)) {
    bytes_read = 0;
    return true;
  }
  const ssize_t n = RetryAfterSignal([&] { return read(fd, buffer, count); });
  if (n < 0) return false;
  bytes_read = static_cast<size_t>(n);
  return true;
}

bool ReadSomeAt(int fd, uint64_t offset, uint8_t* buffer, size_t count, size_t& bytes_read) {
  if (InjectFault(FaultCall::kRead)) return false;
  const ssize_t n =
      RetryAfterSignal([&] { return pread(fd, buffer, count, static_cast<off_t>(offset)); });
  if (n < 0) return false;
  bytes_read = static_cast<size_t>(n);
  return true;
}

bool WriteSome(int fd, const uint8_t* data, size_t count, size_t& bytes_written) {
  if (InjectFault(FaultCall::kWrite)) return false;
  const ssize_t n = RetryAfterSignal([&] { return write(fd, data, count); });
  if (n < 0) return false;
  bytes_written = static_cast<size_t>(n);
  return true;
}

bool SyncFile(int fd) {
  if (InjectFault(FaultCall::kFsync)) return false;
  return FsyncRetryingSignals(fd) == 0;
}

bool MarkExecutable(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  const mode_t mode = status.st_mode & 07777;
  return RetryAfterSignal([&] { return fchmod(fd, mode | ((mode & 0444) >> 2)); }) == 0;
}

bool RemoveFile(const std::string& path) {
  if (InjectFault(FaultCall::kUnlink)) return false;
  return unlink(path.c_str()) == 0;
}

FileMoveResult MoveFileDurablyOnce(const std::string& from, const std::string& to) {
  if (InjectFault(FaultCall::kRename)) return FileMoveResult::kFailed;
  if (rename(from.c_str(), to.c_str()) != 0) return FileMoveResult::kFailed;
  const std::string target_directory = ParentDirectory(to);
  if (!SyncDirectory(target_directory)) return FileMoveResult::kFailed;
  // A move between directories also removes an entry from the source's directory.
  const std::string source_directory = ParentDirectory(from);
  return source_directory == target_directory || SyncDirectory(source_directory)
             ? FileMoveResult::kMoved
             : FileMoveResult::kFailed;
}

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
  if (InjectFault(FaultCall::kCopy)) return false;
  UniqueFd source;
  mode_t permissions = 0;
  if (!OpenCopySource(from, source, permissions)) return false;

  const std::string directory = ParentDirectory(to);
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd target = OpenUnnamedFile(directory, permissions);
  if (!target.valid()) {
    // Older kernels say EISDIR, file systems without the feature EOPNOTSUPP.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return CopyThroughTemporaryName(source.get(), permissions, to);
    }
    return false;
  }
  if (!SetPermissions(target.get(), permissions)) return false;
  if (!CopyBytesAndSync(source.get(), target.get())) return false;

  // Linking never replaces, so an existing target fails the copy.
  if (InjectFault(FaultCall::kRename)) return false;
  if (!LinkUnnamedFile(target.get(), to)) return false;
  return SyncDirectory(directory);
}

bool CopyFileNoReplaceViaTemporaryName(const std::string& from, const std::string& to) {
  if (InjectFault(FaultCall::kCopy)) return false;
  UniqueFd source;
  mode_t permissions = 0;
  if (!OpenCopySource(from, source, permissions)) return false;
  return CopyThroughTemporaryName(source.get(), permissions, to);
}

}  // namespace vornix::platform
