// The Windows form of file.h: CreateFileW opens that never follow a reparse point,
// FlushFileBuffers, and write-through moves.

#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/fault.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

// ReadFile and WriteFile take a 32-bit count; a larger request is cut to this, and the callers'
// loops go on from there.
constexpr size_t kLargestTransferBytes = 0x40000000;

// How often a fresh temporary name is tried when one is taken.
constexpr int kTemporaryNameAttempts = 16;

constexpr DWORD kMoveReplaceWriteThrough = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool FileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) {
  if (InjectFault(FaultCall::kStat)) return false;
  information = BY_HANDLE_FILE_INFORMATION{};
  if (!GetFileInformationByHandle(file, &information)) return false;
  if (InjectFault(FaultCall::kReparsePoint)) {
    information.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return true;
}

UniqueFileHandle CreateFileOwned(const std::string& path, DWORD access, DWORD share,
                                 DWORD disposition, DWORD flags) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return UniqueFileHandle();
  }
  return UniqueFileHandle(
      CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

std::string TemporaryNameBeside(const std::string& to, int attempt) {
  static std::atomic<unsigned> counter{0};
  return to + kCopyTemporaryInfix + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(attempt);
}

}  // namespace

bool PathExists(const std::string& path) {
  if (InjectFault(FaultCall::kStat)) return false;
  std::wstring wide;
  return WidenWtf8(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

OpenResult OpenForReading(const std::string& path, UniqueFileHandle& fd) {
  if (InjectFault(FaultCall::kOpen)) return OpenResult::kFailed;
  // A reparse point is opened as itself, never followed, and refused below.
  UniqueFileHandle opened = CreateFileOwned(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL);
  if (!opened.valid()) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return OpenResult::kMissing;
      case ERROR_ACCESS_DENIED: {
        // A directory cannot be opened without backup semantics, which are never asked for.
        std::wstring wide;
        DWORD attributes =
            WidenWtf8(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          return OpenResult::kNotRegular;
        }
        return OpenResult::kFailed;
      }
      default:
        return OpenResult::kFailed;
    }
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!FileInformation(opened.get(), information)) return OpenResult::kFailed;
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return OpenResult::kSymbolicLink;
  }
  // A pipe or a device (CON, NUL, \\.\pipe\...) is not a file to read whole or hash.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      GetFileType(opened.get()) != FILE_TYPE_DISK) {
    return OpenResult::kNotRegular;
  }
  fd = std::move(opened);
  return OpenResult::kOpened;
}

bool StatFile(NativeHandle fd, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!FileInformation(fd, information)) return false;
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(fd, &size) || size.QuadPart < 0) return false;
  stamp.size = static_cast<uint64_t>(size.QuadPart);
  // The last write time in 100 ns ticks. Windows keeps writers out with the read-only share
  // mode, so this comparison only backs that up; it has no change time of its own to offer.
  const uint64_t ticks = (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                         information.ftLastWriteTime.dwLowDateTime;
  stamp.modified_seconds = static_cast<int64_t>(ticks / 10000000);
  stamp.modified_nanoseconds = static_cast<int64_t>(ticks % 10000000) * 100;
  stamp.changed_seconds = 0;
  stamp.changed_nanoseconds = 0;
  return true;
}

OpenResult OpenForReading(const std::string& path, UniqueFileHandle& fd, FileStamp& stamp) {
  UniqueFileHandle opened;
  OpenResult result = OpenForReading(path, opened);
  if (result != OpenResult::kOpened) return result;
  if (!StatFile(opened.get(), stamp)) return OpenResult::kFailed;
  fd = std::move(opened);
  return OpenResult::kOpened;
}

bool CreateNewFile(const std::string& path, UniqueFileHandle& fd) {
  if (InjectFault(FaultCall::kOpen)) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  // No sharing at all while the new file is written.
  UniqueFileHandle created =
      CreateFileOwned(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (!created.valid()) return false;
  fd = std::move(created);
  return true;
}

bool ReadSome(NativeHandle fd, uint8_t* buffer, size_t count, size_t& bytes_read) {
  if (InjectFault(FaultCall::kRead)) return false;
  if (InjectFault(FaultCall::kReadEof)) {
    bytes_read = 0;
    return true;
  }
  DWORD n = 0;
  const auto request = static_cast<DWORD>(std::min(count, kLargestTransferBytes));
  if (!ReadFile(fd, buffer, request, &n, nullptr)) return false;
  bytes_read = n;
  return true;
}

bool ReadSomeAt(NativeHandle fd, uint64_t offset, uint8_t* buffer, size_t count,
                size_t& bytes_read) {
  if (InjectFault(FaultCall::kRead)) return false;
  // A synchronous handle reads at the offset the OVERLAPPED names (and moves its position).
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const auto request = static_cast<DWORD>(std::min(count, kLargestTransferBytes));
  if (!ReadFile(fd, buffer, request, &n, &at)) {
    if (GetLastError() != ERROR_HANDLE_EOF) return false;
    n = 0;
  }
  bytes_read = n;
  return true;
}

bool WriteSome(NativeHandle fd, const uint8_t* data, size_t count, size_t& bytes_written) {
  if (InjectFault(FaultCall::kWrite)) return false;
  DWORD n = 0;
  const auto request = static_cast<DWORD>(std::min(count, kLargestTransferBytes));
  if (!WriteFile(fd, data, request, &n, nullptr)) return false;
  bytes_written = n;
  return true;
}

bool MarkExecutable(NativeHandle) { return true; }

bool SyncFile(NativeHandle fd) {
  if (InjectFault(FaultCall::kFsync)) return false;
  return FlushFileBuffers(fd) != 0;
}

bool RemoveFile(const std::string& path) {
  if (InjectFault(FaultCall::kUnlink)) return false;
  std::wstring wide;
  return WidenWtf8(path, wide) && DeleteFileW(wide.c_str()) != 0;
}

FileMoveResult MoveFileDurablyOnce(const std::string& from, const std::string& to) {
  if (InjectFault(FaultCall::kRename)) return FileMoveResult::kFailed;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!WidenWtf8(from, wide_from) || !WidenWtf8(to, wide_to)) return FileMoveResult::kFailed;
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), kMoveReplaceWriteThrough)) {
    return FileMoveResult::kMoved;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
    return FileMoveResult::kFailed;
  }
  // A directory or a read-only file at the target is refused with the same code, for good.
  const DWORD attributes = GetFileAttributesW(wide_to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    return FileMoveResult::kFailed;
  }
  return FileMoveResult::kHeldOpen;
}

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
  return CopyFileNoReplaceViaTemporaryName(from, to);
}

bool CopyFileNoReplaceViaTemporaryName(const std::string& from, const std::string& to) {
  if (InjectFault(FaultCall::kCopy)) return false;
  // The source is held open, as for reading, for the whole copy: a reparse point there is
  // refused, and nobody can write it meanwhile.
  UniqueFileHandle source;
  if (OpenForReading(from, source) != OpenResult::kOpened) return false;
  std::wstring wide_to;
  if (!WidenWtf8(to, wide_to)) return false;
  // Failing early keeps an existing target from costing a whole copy; the move below still
  // refuses to replace one that appears meanwhile.
  if (GetFileAttributesW(wide_to.c_str()) != INVALID_FILE_ATTRIBUTES) return false;

  std::string temporary;
  UniqueFileHandle target;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !target.valid(); ++attempt) {
    temporary = TemporaryNameBeside(to, attempt);
    if (!CreateNewFile(temporary, target) && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (!target.valid()) return false;
  // Written and flushed through the handle that created it, so that a power cut after the move
  // cannot leave an empty or partial copy there. CopyFileW flushes nothing, and opening its copy
  // again to flush it would be refused by a scanner that already holds the new file.
  const bool copied = CopyBytesAndSync(source.get(), target.get());
  target.Reset();
  std::wstring wide_temporary;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at the target.
  if (copied && WidenWtf8(temporary, wide_temporary) && !InjectFault(FaultCall::kRename) &&
      MoveFileExW(wide_temporary.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // A scanner that holds the copy without sharing delete keeps it here: RemoveCopyLeftovers is
  // how a later caller takes it away.
  RemoveFile(temporary);
  return false;
}

}  // namespace vornix::platform
