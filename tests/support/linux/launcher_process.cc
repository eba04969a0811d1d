#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/launcher_install.h"

namespace vornix::testing {
namespace {

pid_t RecordedPid(const LauncherRecord& record) {
  auto it = record.find("pid");
  return it == record.end() ? -1 : static_cast<pid_t>(std::stol(it->second));
}

bool RunsRecordedLauncher(const LauncherRecord& record) {
  pid_t pid = RecordedPid(record);
  auto path = record.find("argv.0");
  if (pid <= 0 || path == record.end()) return false;
  char target[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof(target));
  return n > 0 && std::string(target, static_cast<size_t>(n)) == path->second;
}

}  // namespace

bool LauncherRunning(const LauncherRecord& record) {
  // A zombie has no executable link any more, so this is false once the launcher has ended.
  return RunsRecordedLauncher(record);
}

void KillLaunchers(const std::vector<LauncherRecord>& records) {
  for (const LauncherRecord& record : records) {
    pid_t pid = RecordedPid(record);
    if (pid <= 0) continue;
    if (RunsRecordedLauncher(record)) kill(pid, SIGKILL);
    // Returns at once with ECHILD for a launcher that is not our child; init reaps those.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace vornix::testing
