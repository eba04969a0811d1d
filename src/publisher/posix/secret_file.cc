// The private key file with POSIX calls: an exclusive create that is given the mode 0600 itself,
// so the file is never open to others, not even for a moment.

#include "publisher/secret_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/posix/open.h"
#include "platform/unique_handle.h"

namespace vornix::platform {

bool WriteNewSecretFile(const std::string& path, const std::string& bytes) {
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd fd = OpenWithFlags(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!fd.valid()) {
    Refuse(errno == EEXIST ? "it already exists" : "it cannot be created");
    return false;
  }
  if (!WriteAll(fd.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
      !SyncFile(fd.get())) {
    fd.Reset();
    unlink(path.c_str());
    Refuse("it cannot be written");
    return false;
  }
  return true;
}

}  // namespace vornix::platform
