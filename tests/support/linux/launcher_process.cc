// The Linux form of the test launcher's process: found by its recorded pid and /proc entry, and the
// launch events left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/path.h"
#include "platform/named_objects.h"
#include "support/launcher_install.h"

namespace vornix::testing {
namespace {

pid_t RecordedPid(const LauncherRecord& record) {
  auto it = record.find("pid");
  // The -1 must not reach waitpid unchecked, where it would mean any child.
  return it == record.end() ? -1 : static_cast<pid_t>(std::stol(it->second));
}

bool RunsRecordedLauncher(const LauncherRecord& record) {
  pid_t pid = RecordedPid(record);
  auto path = record.find("argv.0");
  if (pid <= 0 || path == record.end()) return false;
  char target[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof(target));
  // readlink adds no terminating zero, so the length comes from n. The link holds the resolved
  // absolute path, so argv.0 has to be recorded in that same form to match.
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
    // The wait below also runs when the check fails, because a child that has already ended shows
    // no executable but still has to be reaped.
    if (RunsRecordedLauncher(record)) kill(pid, SIGKILL);
    // Returns at once with ECHILD for a launcher that is not our child; init reaps those.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<std::string> LaunchEventsLeft() {
  std::string directory;
  // The made-up entry makes a test that expects an empty list fail when the directory is unknown.
  if (!platform::ObjectDirectory(directory)) return {"<no object directory>"};
  std::vector<std::string> events;
  for (const std::string& name : DirectoryNames(directory)) {
    if (name.rfind("VornixMicroClient-launch-", 0) == 0) events.push_back(name);
  }
  return events;
}

bool LeftToRunOn(const LauncherRecord& record) {
  // waitpid gives 0 only for a child that has not ended; for a process that is not a child, or was
  // already reaped, it gives -1.
  return LauncherRunning(record) && waitpid(RecordedPid(record), nullptr, WNOHANG) == 0;
}

bool GoneAndReaped(const LauncherRecord& record) {
  // For a zombie waitpid returns its pid, so the answer is false. That same call reaps it, so
  // asking again would give true.
  return !LauncherRunning(record) && waitpid(RecordedPid(record), nullptr, WNOHANG) == -1;
}

LauncherRecord PlatformStartFields(const LauncherRecord& record, const std::string&, bool) {
  auto pid = record.find("pid");
  // A session's leader has its own pid as session id, so a launcher with pid 4321 should have
  // recorded sid 4321.
  return {{"sid", pid == record.end() ? "<no pid>" : pid->second}};
}

void InstallUnstartableLauncher(const std::string& directory) {
  InstallTestLauncher(directory, "signal\nhang\n");
  // Has to follow InstallTestLauncher, which sets mode 0755.
  chmod(JoinPath(directory, "launcher.exe").c_str(), 0644);
}

std::vector<platform::FaultCall> StartFaultCalls() {
  return {platform::FaultCall::kSpawn, platform::FaultCall::kPidfdOpen};
}

struct InheritableLeftovers::Saved {
  int leaked = -1;
  sigset_t previous_mask;
  struct sigaction previous_action = {};
};

InheritableLeftovers::InheritableLeftovers() : saved_(std::make_unique<Saved>()) {
  // Left open across exec on purpose: the start itself must keep it from the launcher.
  saved_->leaked = open("/dev/zero", O_RDONLY);
  // A number below 3 means that the open failed or that a standard descriptor was closed; in the
  // latter case the leak would hide among descriptors 0 to 2.
  if (saved_->leaked < 3) ADD_FAILURE() << "open /dev/zero: " << std::strerror(errno);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // On Linux the mask belongs to the calling thread, so the launcher has to be started from the
  // thread that made this object.
  sigprocmask(SIG_BLOCK, &blocked, &saved_->previous_mask);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &saved_->previous_action);
}

InheritableLeftovers::~InheritableLeftovers() {
  sigaction(SIGUSR2, &saved_->previous_action, nullptr);
  sigprocmask(SIG_SETMASK, &saved_->previous_mask, nullptr);
  if (saved_->leaked >= 0) close(saved_->leaked);
}

void ExpectNoneInherited(const LauncherRecord& record) {
  std::map<int, std::string> expected = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  EXPECT_EQ(RecordedDescriptors(record), expected);
  // The masks are hexadecimal with signal n at bit n-1, so 0x7fffffff below keeps signals 1 to 31
  // and drops 32 and 33.
  EXPECT_EQ(std::stoull(record.at("sigblk"), nullptr, 16), 0u);
  // The C library keeps its two internal real-time signals (32 and 33) to itself.
  EXPECT_EQ(std::stoull(record.at("sigign"), nullptr, 16) & 0x7fffffffULL, 0u)
      << record.at("sigign");
}

}  // namespace vornix::testing
