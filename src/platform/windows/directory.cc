#include "platform/directory.h"

#include <windows.h>

#include <cwchar>
#include <memory>

#include "platform/fault.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

struct SearchCloser {
  void operator()(HANDLE search) const { FindClose(search); }
};
using UniqueSearch = std::unique_ptr<void, SearchCloser>;

bool IsDotOrDotDot(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

}  // namespace

bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  if (InjectFault(FaultCall::kListDirectory)) return false;
  std::wstring pattern;
  if (!WidenWtf8(path, pattern)) return false;
  pattern += L"\\*";
  WIN32_FIND_DATAW found{};
  HANDLE first = FindFirstFileW(pattern.c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) return false;
  UniqueSearch search(first);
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
  UniqueHandle directory = AdoptHandle(
      CreateFileW(wide.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return directory.valid();
}

bool OthersLetReplace(const std::string& path) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return true;
  // DELETE access is what a replacing move needs of the file it replaces; the open deletes
  // nothing, shares everything, and opens a reparse point as itself.
  UniqueHandle file = AdoptHandle(CreateFileW(
      wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() || GetLastError() != ERROR_SHARING_VIOLATION;
}

}  // namespace vornix::platform
