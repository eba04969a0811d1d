// Starting, watching and waiting for a launcher: posix_spawn with Linux's file actions, a pidfd
// to wait on beside the launch event, and a start from an open image through execveat. Each part
// stands on a call only Linux has, so the whole service is the Linux backend's.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/fault.h"
#include "platform/posix/open.h"
#include "platform/posix/signal_retry.h"
#include "platform/writers.h"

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
  RetryAfterSignal([&] { return waitpid(pid, nullptr, 0); });
}

// argv = { path, arguments... }, pointing into the strings, which must outlive it.
std::vector<char*> ArgumentVector(const std::string& path,
                                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Takes the pidfd of a child just started; without one the child is killed and reaped, so that
// no unwatched process runs on.
bool WatchChild(pid_t pid, ProcessInformation& process) {
  int pidfd = InjectFault(FaultCall::kPidfdOpen) ? -1 : PidfdOpen(pid);
  if (pidfd < 0) {
    KillAndReap(pid);
    return false;
  }
  process.pid = pid;
  process.handle.Reset(pidfd);
  return true;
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
  std::vector<char*> argv = ArgumentVector(path, arguments);

  if (InjectFault(FaultCall::kSpawn)) return false;
  KeepChildrenForWaiting();
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0) {
    return false;
  }
  return WatchChild(pid, process);
}

namespace {

// Whether the file begins with "#!": the kernel then runs an interpreter that opens the script by
// name, so the descriptor must survive the exec.
bool IsScript(int fd) {
  char start[2] = {};
  const ssize_t got = RetryAfterSignal([&] { return pread(fd, start, sizeof(start), 0); });
  return got == 2 && start[0] == '#' && start[1] == '!';
}

[[noreturn]] void ReportAndExit(int report) {
  const int error = errno;
  ssize_t ignored = write(report, &error, sizeof(error));
  (void)ignored;
  _exit(127);
}

// The child's side between fork and exec: only async-signal-safe calls, since other threads of
// the parent may have held locks at the fork. Any failure is reported through report as errno.
[[noreturn]] void StartChild(int image, int report, bool script, int descriptor_limit,
                             const char* working_directory, char* const* argv) {
  // The report pipe goes above 3 and the image to 3 first, so that neither is hit when the
  // standard descriptors are put in place (the parent may have started without them).
  const int moved = fcntl(report, F_DUPFD_CLOEXEC, 4);
  if (moved < 0) ReportAndExit(report);
  report = moved;
  if (image != 3 && dup3(image, 3, O_CLOEXEC) != 3) ReportAndExit(report);
  if (setsid() < 0) ReportAndExit(report);
  const int modes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int target = 0; target < 3; ++target) {
    const int null = OpenNullDevice(modes[target] | O_CLOEXEC);
    if (null < 0) ReportAndExit(report);
    if (null != target) {
      if (dup2(null, target) != target) ReportAndExit(report);
      close(null);
    } else if (fcntl(target, F_SETFD, 0) != 0) {
      ReportAndExit(report);
    }
  }
  if (chdir(working_directory) != 0) ReportAndExit(report);
  // Nothing above 2 survives the exec but a script's own descriptor: what this process inherited
  // without O_CLOEXEC from its own parent included.
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Kernels before 5.11 lack the flag: each descriptor up to the limit, one by one.
    for (int fd = 3; fd < descriptor_limit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (script && fcntl(3, F_SETFD, 0) != 0) ReportAndExit(report);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  // The C library refuses its own two signals; they keep what they have.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      sigaction(signal_number, &default_action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) ReportAndExit(report);
  syscall(SYS_execveat, 3, "", argv, environ, AT_EMPTY_PATH);
  ReportAndExit(report);
}

// Whether a start by path starts the file that image is open on: it is the file at path now, and
// nobody but the effective user and root can change it or a directory on the way to it, so
// nobody can put another file there before the exec. Anything that cannot be examined says no.
bool PathKeepsImage(const std::string& path, int image) {
  struct stat opened;
  struct stat at_path;
  if (fstat(image, &opened) != 0 || stat(path.c_str(), &at_path) != 0 ||
      opened.st_dev != at_path.st_dev || opened.st_ino != at_path.st_ino) {
    return false;
  }
  std::vector<PathWriters> writers;
  return OtherWritersOnPath(path, writers) && writers.empty();
}

}  // namespace

bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, const UniqueFd& image,
                  ProcessInformation& process) {
  // By path the program sees what it would see from any start: a script's $0 is its path, and no
  // descriptor is kept open for it.
  if (!image.valid() || PathKeepsImage(path, image.get())) {
    return SpawnProcess(path, arguments, working_directory, process);
  }
  std::vector<char*> argv = ArgumentVector(path, arguments);
  const bool script = IsScript(image.get());
  struct rlimit descriptors = {};
  const int descriptor_limit =
      getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < (1u << 20)
          ? static_cast<int>(descriptors.rlim_cur)
          : 1 << 20;

  if (InjectFault(FaultCall::kSpawn)) return false;
  KeepChildrenForWaiting();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  // The child must not run the parent's handlers between fork and exec: every signal stays
  // blocked until the child has set them all to their defaults.
  sigset_t all;
  sigset_t previous_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous_mask);
  const pid_t pid = fork();
  if (pid == 0) {
    StartChild(image.get(), report_write.get(), script, descriptor_limit, working_directory.c_str(),
               argv.data());
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (pid < 0) return false;
  report_write.Reset();
  int error = 0;
  const ssize_t got =
      RetryAfterSignal([&] { return read(report_read.get(), &error, sizeof(error)); });
  if (got != 0) {
    // The exec failed (or its report could not be read): the child ends without running anything.
    RetryAfterSignal([&] { return waitpid(pid, nullptr, 0); });
    return false;
  }
  return WatchChild(pid, process);
}

WaitResult WaitForEventOrExit(const UniqueObjectHandle& event, const ProcessInformation& process) {
  pollfd fds[2] = {{event.get(), POLLIN, 0}, {process.handle.get(), POLLIN, 0}};
  for (;;) {
    if (RetryAfterSignal([&] { return poll(fds, 2, -1); }) < 0) return WaitResult::kFailed;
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
  const int result = RetryAfterSignal(
      [&] { return waitid(P_PIDFD, static_cast<id_t>(process.handle.get()), &info, WEXITED); });
  if (result < 0 || info.si_pid == 0 || info.si_code != CLD_EXITED) return false;
  exit_code = info.si_status;
  return true;
}

void CloseProcess(ProcessInformation& process) {
  process.handle.Reset();
  process.pid = -1;
}

}  // namespace vornix::platform
