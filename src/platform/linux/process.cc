#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/fault.h"

extern char** environ;

namespace vornix::platform {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every way out.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

bool PrepareAttributes(SpawnAttributes& attributes) {
  if (!attributes.ok()) return false;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // The child must not inherit ignored signals or a blocked mask from whoever started us.
  return posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                        POSIX_SPAWN_SETSIGMASK) == 0 &&
         posix_spawnattr_setsigdefault(attributes.get(), &all) == 0 &&
         posix_spawnattr_setsigmask(attributes.get(), &none) == 0;
}

bool PrepareFileActions(SpawnFileActions& actions, const std::string& working_directory) {
  if (!actions.ok()) return false;
  // Closing from 3 up also drops descriptors we inherited without O_CLOEXEC from our own parent.
  return posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) == 0 &&
         posix_spawn_file_actions_addchdir_np(actions.get(), working_directory.c_str()) == 0;
}

// The raw system call: the C library's wrapper of this release is not declared extern "C".
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Ignoring SIGCHLD (or SA_NOCLDWAIT) survives exec, so a parent could hand it to us; the kernel
// would then reap our children itself and no exit code could be read, turning a launcher that
// ended with 0 into a failed hand-off.
void KeepChildrenForWaiting() {
  struct sigaction action;
  if (sigaction(SIGCHLD, nullptr, &action) != 0) return;
  if (action.sa_handler != SIG_IGN && (action.sa_flags & SA_NOCLDWAIT) == 0) return;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string ProcessCommandLine(const std::string&, const std::vector<std::string>&) { return {}; }

bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, ProcessInformation& process) {
  SpawnAttributes attributes;
  SpawnFileActions actions;
  if (!PrepareAttributes(attributes) || !PrepareFileActions(actions, working_directory)) {
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  if (InjectFault(FaultCall::kSpawn)) return false;
  KeepChildrenForWaiting();
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0) {
    return false;
  }
  int pidfd = InjectFault(FaultCall::kPidfdOpen) ? -1 : PidfdOpen(pid);
  if (pidfd < 0) {
    KillAndReap(pid);
    return false;
  }
  process.pid = pid;
  process.pidfd.Reset(pidfd);
  return true;
}

WaitResult WaitForEventOrExit(const UniqueFd& event, const ProcessInformation& process) {
  pollfd fds[2] = {{event.get(), POLLIN, 0}, {process.pidfd.get(), POLLIN, 0}};
  for (;;) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if (((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL)) != 0) return WaitResult::kFailed;
    if ((fds[0].revents & POLLIN) != 0) return WaitResult::kEvent;
    // The creator's own writer end rules out a hang-up on the event; should one come anyway, poll
    // would report it at once on every round, so it ends the wait instead of spinning.
    if ((fds[0].revents & POLLHUP) != 0) return WaitResult::kFailed;
    // Newer kernels add POLLHUP once the process is reaped; either bit means it has ended.
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) return WaitResult::kExited;
  }
}

bool ProcessExitCode(const ProcessInformation& process, int& exit_code) {
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  int result;
  do {
    result = waitid(P_PIDFD, static_cast<id_t>(process.pidfd.get()), &info, WEXITED);
  } while (result < 0 && errno == EINTR);
  if (result < 0 || info.si_pid == 0 || info.si_code != CLD_EXITED) return false;
  exit_code = info.si_status;
  return true;
}

void CloseProcess(ProcessInformation& process) {
  process.pidfd.Reset();
  process.pid = -1;
}

}  // namespace vornix::platform
