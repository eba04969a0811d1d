// What the bootstrap makes safe in its own process before anything else: the three standard
// descriptors open, SIGPIPE and SIGXFSZ ignored, the termination handlers installed.
#include "platform/process_environment.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/open.h"
#include "platform/posix/termination.h"

namespace vornix::platform {
namespace {

// open gives the lowest free descriptor, so filling 0, 1 and 2 in order puts /dev/null on
// exactly the closed ones.
bool FillStandardDescriptor(int fd, int flags) {
  if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return true;
  const int opened = OpenNullDevice(flags);
  if (opened == fd) return true;
  if (opened >= 0) close(opened);
  return false;
}

bool Ignore(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

bool HardenProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!FillStandardDescriptor(fd, O_RDWR)) return false;
  }
  return Ignore(SIGPIPE) && Ignore(SIGXFSZ) && InstallTerminationHandlers();
}

bool HoldClosedStandardDescriptors() {
  return FillStandardDescriptor(0, O_WRONLY) && FillStandardDescriptor(1, O_RDONLY) &&
         FillStandardDescriptor(2, O_RDONLY);
}

}  // namespace vornix::platform
