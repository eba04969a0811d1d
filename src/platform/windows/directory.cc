// The Windows form of directory.h: FindFirstFileW listings, with reparse points never followed.

#include "platform/directory.h"

#include <windows.h>

#include <cwchar>

#include "platform/fault.h"
#include "platform/path_text.h"
#include "platform/unique_handle.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

using UniqueSearch = ScopedHandle<SearchHandleTraits>;

bool IsDotOrDotDot(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Flushes every file below the directory; reparse points are neither followed nor flushed.
bool SyncFilesBelow(const std::wstring& directory, int depth) {
  if (depth > kMaxTreeDepth || InjectFault(FaultCall::kListDirectory)) return false;
  WIN32_FIND_DATAW found{};
  UniqueSearch search(FindFirstFileW((directory + L"\\*").c_str(), &found));
  if (!search.valid()) return false;
  for (bool have_entry = true; have_entry; have_entry = FindNextFileW(search.get(), &found) != 0) {
    if (IsDotOrDotDot(found.cFileName)) continue;
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    const std::wstring path = directory + L"\\" + found.cFileName;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!SyncFilesBelow(path, depth + 1)) return false;
      continue;
    }
    if (InjectFault(FaultCall::kOpen)) return false;
    UniqueFileHandle file(CreateFileW(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || InjectFault(FaultCall::kFsync) || FlushFileBuffers(file.get()) == 0) {
      return false;
    }
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace

bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  if (InjectFault(FaultCall::kListDirectory)) return false;
  std::wstring pattern;
  if (!WidenWtf8(path, pattern)) return false;
  pattern += L"\\*";
  WIN32_FIND_DATAW found{};
  UniqueSearch search(FindFirstFileW(pattern.c_str(), &found));
  if (!search.valid()) return false;
  // The first entry came with FindFirstFileW; a FindNextFileW that fails ends the listing,
  // whether the directory is exhausted or an error occurred.
  for (bool have_entry = true; !InjectFault(FaultCall::kListDirectory) && have_entry;
       have_entry = FindNextFileW(search.get(), &found) != 0) {
    if (IsDotOrDotDot(found.cFileName)) continue;
    // A junction or a directory symbolic link carries both bits: it is not a real directory.
    const DWORD attributes = found.dwFileAttributes;
    const bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    entries.push_back({NarrowToWtf8(found.cFileName, std::wcslen(found.cFileName)), is_directory});
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  if (InjectFault(FaultCall::kStat)) return false;
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A junction or a directory symbolic link is not a real directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool CanChangeEntriesIn(const std::string& path) {
  if (InjectFault(FaultCall::kStat)) return false;
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  // Opening the directory itself for adding and removing entries makes the system check both
  // rights (and a read-only volume) without writing anything; backup semantics are what lets a
  // directory be opened at all, and every share mode keeps others undisturbed.
  UniqueFileHandle directory(
      CreateFileW(wide.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return directory.valid();
}

bool ResolveDirectory(const std::string& path, std::string& resolved) {
  std::string full;
  if (path.empty() || InjectFault(FaultCall::kStat) || !FullPath(path, full)) return false;
  std::wstring wide;
  if (!WidenWtf8(full, wide)) return false;
  // A directory link is a directory here: the module path goes through links unresolved.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // A drive's root keeps its backslash in the full path; the module path's directory never ends
  // in one ("C:\x.exe" gives the root "C:").
  while (!full.empty() && IsPathSeparator(full.back())) full.pop_back();
  if (full.empty()) return false;
  resolved = full;
  return true;
}

bool SyncDirectoryTree(const std::string& directory) {
  std::wstring wide;
  if (!WidenWtf8(directory, wide)) return false;
  return SyncFilesBelow(wide, 0);
}

bool SyncDirectoryEntries(const std::string& /*path*/) {
  if (InjectFault(FaultCall::kOpen)) return false;
  return !InjectFault(FaultCall::kFsync);
}

bool MakeDirectoryDurably(const std::string& path) {
  if (IsDirectory(path)) return true;
  if (InjectFault(FaultCall::kOpen)) return false;
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr) != 0) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

bool RemoveEmptyDirectory(const std::string& path) {
  if (InjectFault(FaultCall::kUnlink)) return false;
  std::wstring wide;
  return WidenWtf8(path, wide) && RemoveDirectoryW(wide.c_str()) != 0;
}

MoveResult MoveDirectoryNoReplace(const std::string& from, const std::string& to) {
  if (InjectFault(FaultCall::kRename)) return MoveResult::kFailed;
  std::wstring wide_from;
  std::wstring wide_to;
  if (!WidenWtf8(from, wide_from) || !WidenWtf8(to, wide_to)) return MoveResult::kFailed;
  // Without MOVEFILE_REPLACE_EXISTING nothing at the target is replaced, and without
  // MOVEFILE_COPY_ALLOWED nothing is copied to another volume.
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
    return MoveResult::kMoved;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveResult::kTargetExists
                                                                     : MoveResult::kFailed;
}

bool OthersLetReplace(const std::string& path) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return true;
  // DELETE access is what a replacing move needs of the file it replaces; the open deletes
  // nothing, shares everything, and opens a reparse point as itself.
  UniqueFileHandle file(CreateFileW(
      wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() || GetLastError() != ERROR_SHARING_VIOLATION;
}

}  // namespace vornix::platform
