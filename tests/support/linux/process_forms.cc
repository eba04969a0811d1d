// The Linux forms of process_forms.h.

#include "support/process_forms.h"

#include <poll.h>
#include <sys/stat.h>

#include "fs/path.h"
#include "support/temp_dir.h"

namespace vornix::testing {

// Waits for a process by polling its handle, and supplies programs that cannot be started
// directly.
bool AwaitProcessEnd(const platform::ProcessInformation& process, int timeout_ms) {
  pollfd fd = {process.handle.get(), POLLIN, 0};
  return poll(&fd, 1, timeout_ms) == 1;
}

bool ThreadHeldAsThePlatformDoes(const platform::ProcessInformation& process) {
  return !process.thread.valid();
}

std::string WriteUnrunnableFile(const std::string& directory) {
  const std::string path = JoinPath(directory, "plain");
  WriteFileOrDie(path, "#!/bin/sh\nexit 0\n");
  // Without an execute bit exec fails with EACCES, even for root, though the script itself is
  // valid.
  chmod(path.c_str(), 0644);
  return path;
}

// With no slash in it, exec without a PATH search looks for this name in the working directory.
std::string ProgramOnlyASearchFinds() { return "true"; }

}  // namespace vornix::testing
