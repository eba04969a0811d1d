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

}  // namespace vornix::platform
