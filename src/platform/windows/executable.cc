// The Windows form of executable.h: a program image is a file that starts with "MZ", opened sharing
// reading only so that it cannot be swapped before its start.

#include "platform/executable.h"

#include <windows.h>

#include <string>

#include "base/refusal.h"
#include "platform/refusal_reason.h"
#include "platform/windows/wide.h"

namespace vornix::platform {

bool CanExecute(const std::string& path, const std::string& /*working_directory*/) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) {
    RefuseFor(RefusalReason::kNotWtf8, path);
    return false;
  }
  // CreateProcessW follows a reparse point to the program, so this does too.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    RefuseFor(missing ? RefusalReason::kMissing : RefusalReason::kCannotBeExamined, path);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RefuseFor(RefusalReason::kNotRegularFile, path);
    return false;
  }
  // A program image starts with "MZ"; CreateProcessW refuses anything else.
  UniqueFileHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  char magic[2] = {};
  DWORD read = 0;
  if (!file.valid() || ReadFile(file.get(), magic, sizeof(magic), &read, nullptr) == 0 ||
      read != sizeof(magic) || magic[0] != 'M' || magic[1] != 'Z') {
    RefuseFor(RefusalReason::kNotProgramImage, path);
    return false;
  }
  return true;
}

bool OpenExecutable(const std::string& path, UniqueFileHandle& fd) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) return false;
  UniqueFileHandle opened(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.valid()) {
    RefuseFor(RefusalReason::kCannotOpenAsProgram, path);
    return false;
  }
  fd = std::move(opened);
  return true;
}

}  // namespace vornix::platform
