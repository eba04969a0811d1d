// The Windows forms of special_files.h: no FIFOs, no directory whose mode keeps writes out, and
// file identities by volume and file index.

#include "support/special_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/unique_handle.h"
#include "platform/windows/wide.h"

namespace vornix::testing {

bool MakeFifo(const std::string&) { return false; }

bool ReadOnlyDirectoriesRefuseWrites() { return false; }

std::string FileIdentity(const std::string& path) {
  std::wstring wide;
  platform::WidenWtf8(path, wide);
  // Access 0 asks for metadata alone, and sharing everything keeps this handle out of the way of
  // other openers.
  platform::UniqueFileHandle file(
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &information)) {
    ADD_FAILURE() << "file information of " << path << ": " << GetLastError();
    return {};
  }
  // Volume and file index tell which file it is, the write time when it last changed, so a file
  // replaced by an identical copy still differs.
  return std::to_string(information.dwVolumeSerialNumber) + ":" +
         std::to_string(information.nFileIndexHigh) + "." +
         std::to_string(information.nFileIndexLow) + ":" +
         std::to_string(information.ftLastWriteTime.dwHighDateTime) + "." +
         std::to_string(information.ftLastWriteTime.dwLowDateTime);
}

}  // namespace vornix::testing
