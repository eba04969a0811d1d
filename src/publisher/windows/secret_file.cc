// The private key file on Windows: created with a protected access list for the token's user
// alone, given to the create itself.

#include "publisher/secret_file.h"

#include <cstddef>
#include <cstdint>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/windows/owner_only_security.h"
#include "platform/windows/wide.h"

namespace vornix::platform {

bool WriteNewSecretFile(const std::string& path, const std::string& bytes) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) {
    Refuse("it cannot be created");
    return false;
  }
  OwnerOnlySecurity security;
  if (!security.Make()) {
    Refuse("its owner-only access list cannot be made");
    return false;
  }
  if (InjectFault(FaultCall::kOpen)) return false;
  // The access list is given to the create itself, so the file is never open to others, not even
  // for a moment; a reparse point at the path is the path's own entry and makes CREATE_NEW fail.
  UniqueFileHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                    CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    Refuse(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? "it already exists"
                                                                       : "it cannot be created");
    return false;
  }
  if (!WriteAll(file.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
      !SyncFile(file.get())) {
    file.Reset();
    RemoveFile(path);
    Refuse("it cannot be written");
    return false;
  }
  return true;
}

}  // namespace vornix::platform
