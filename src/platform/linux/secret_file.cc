#include "platform/secret_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/unique_handle.h"

namespace vornix::platform {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (InjectFault(FaultCall::kWrite)) return false;
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Flush(int fd) {
  if (InjectFault(FaultCall::kFsync)) return false;
  while (fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool WriteNewSecretFile(const std::string& path, const std::string& bytes) {
  if (InjectFault(FaultCall::kOpen)) return false;
  int raw;
  do {
    raw = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    Refuse(errno == EEXIST ? "it already exists" : "it cannot be created");
    return false;
  }
  UniqueFd fd(raw);
  if (!WriteAll(fd.get(), bytes) || !Flush(fd.get())) {
    fd.Reset();
    unlink(path.c_str());
    Refuse("it cannot be written");
    return false;
  }
  return true;
}

}  // namespace vornix::platform
