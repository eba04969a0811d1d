// The Windows form of environment.h: the process's wide environment block, which CreateProcessW
// copies.

#include "platform/environment.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace vornix::platform {

// The process's own environment block, which CreateProcessW copies for a child; the C library's
// narrow copy of it is neither read nor changed.
bool ReadEnvironmentVariable(const std::string& name, std::string& value) {
  std::wstring wide_name;
  if (!WidenWtf8(name, wide_name)) return false;
  std::wstring buffer(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
    // An empty value also gives 0; only the error tells it from a missing variable.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    if (length < buffer.size()) {
      value = NarrowToWtf8(buffer.data(), length);
      return true;
    }
    buffer.assign(length, L'\0');  // the size it needs, terminating null included
  }
}

bool WriteEnvironmentVariable(const std::string& name, const std::string& value) {
  std::wstring wide_name;
  std::wstring wide_value;
  if (!WidenWtf8(name, wide_name) || !WidenWtf8(value, wide_value)) return false;
  return SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str()) != 0;
}

bool RemoveEnvironmentVariable(const std::string& name) {
  std::wstring wide_name;
  if (!WidenWtf8(name, wide_name)) return false;
  // Removing what is not there leaves the environment as asked, as unsetenv does.
  return SetEnvironmentVariableW(wide_name.c_str(), nullptr) != 0 ||
         GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace vornix::platform
