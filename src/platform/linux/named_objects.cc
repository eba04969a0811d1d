#include "platform/named_objects.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/environment.h"
#include "platform/fault.h"
#include "platform/refusal.h"

namespace vornix::platform {
namespace {

constexpr char kLocalPrefix[] = "Local\\";

// Once the deadline has passed, the timer keeps firing at this interval, so that a signal that
// landed just before flock blocked is followed by one that does interrupt it.
constexpr long kTimerRepeatNs = 2'000'000;

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockRetrying(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool CheckObjectDirectory(const std::string& directory, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    Refuse([&] { return "object directory " + directory + " is a symbolic link"; });
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    Refuse([&] { return "object directory " + directory + " is not a directory"; });
    return false;
  }
  if (info.st_uid != geteuid()) {
    Refuse([&] {
      return "object directory " + directory + " is owned by uid " + std::to_string(info.st_uid) +
             ", not by the effective uid " + std::to_string(geteuid());
    });
    return false;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    Refuse([&] { return "object directory " + directory + " grants group or other permissions"; });
    return false;
  }
  return true;
}

int64_t MonotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The signal that cuts a blocking flock short. Its handler does nothing: the point is the EINTR.
int WakeSignal() { return SIGRTMAX - 2; }

void IgnoreWakeSignal(int) {}

// The handler is process-wide; waits on several threads share one installation, and the last
// one to finish puts the previous handler back.
std::mutex g_wake_handler_mutex;
int g_wake_handler_users = 0;
struct sigaction g_previous_wake_action;

bool AcquireWakeHandler() {
  std::lock_guard<std::mutex> guard(g_wake_handler_mutex);
  if (g_wake_handler_users == 0) {
    struct sigaction action = {};
    action.sa_handler = IgnoreWakeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked flock must return EINTR
    if (sigaction(WakeSignal(), &action, &g_previous_wake_action) != 0) return false;
  }
  ++g_wake_handler_users;
  return true;
}

void ReleaseWakeHandler() {
  std::lock_guard<std::mutex> guard(g_wake_handler_mutex);
  if (--g_wake_handler_users == 0) sigaction(WakeSignal(), &g_previous_wake_action, nullptr);
}

// Takes away any wake signal still queued for this thread, so that none is delivered after the
// previous handler (for a real-time signal the default is to end the process) is back.
void DrainWakeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, WakeSignal());
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const struct timespec zero = {0, 0};
  while (sigtimedwait(&set, nullptr, &zero) == WakeSignal()) {
  }
}

// A blocking flock, cut short by a timer aimed at this thread: no polling while the holder keeps
// the lock, and the waiter wakes as soon as the kernel hands the lock over.
bool LockWithTimer(int fd, unsigned timeout_ms) {
  const int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeout_ms) * 1'000'000;

  sigset_t wake_set;
  sigemptyset(&wake_set);
  sigaddset(&wake_set, WakeSignal());
  sigset_t previous_mask;
  if (pthread_sigmask(SIG_UNBLOCK, &wake_set, &previous_mask) != 0) return false;
  if (!AcquireWakeHandler()) {
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    return false;
  }

  struct sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = WakeSignal();
  event._sigev_un._tid = gettid();
  timer_t timer;
  bool locked = false;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
    struct itimerspec schedule = {};
    schedule.it_value.tv_sec = timeout_ms / 1000;
    schedule.it_value.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1'000'000;
    schedule.it_interval.tv_nsec = kTimerRepeatNs;
    if (timer_settime(timer, 0, &schedule, nullptr) == 0) {
      for (;;) {
        if (flock(fd, LOCK_EX) == 0) {
          locked = true;
          break;
        }
        if (errno != EINTR || MonotonicNs() >= deadline) break;
      }
    }
    timer_delete(timer);
  }

  DrainWakeSignal();
  ReleaseWakeHandler();
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  return locked;
}

}  // namespace

bool ObjectDirectory(std::string& directory) {
  std::string runtime;
  std::string candidate;
  if (GetEnvironmentVariable("XDG_RUNTIME_DIR", runtime) && !runtime.empty() && runtime[0] == '/') {
    candidate = runtime + "/vornix";
  } else {
    candidate = "/tmp/vornix-" + std::to_string(geteuid());
  }

  struct stat info;
  if (InjectFault(FaultCall::kStat)) return false;
  if (lstat(candidate.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      Refuse([&] { return "cannot examine the object directory " + candidate; });
      return false;
    }
    if (InjectFault(FaultCall::kOpen)) return false;
    if (mkdir(candidate.c_str(), 0700) != 0 && errno != EEXIST) {
      Refuse([&] { return "cannot create the object directory " + candidate; });
      return false;
    }
    if (InjectFault(FaultCall::kStat)) return false;
    if (lstat(candidate.c_str(), &info) != 0) {
      Refuse([&] { return "cannot examine the object directory " + candidate; });
      return false;
    }
  }
  if (!CheckObjectDirectory(candidate, info)) return false;
  directory = candidate;
  return true;
}

bool ObjectPath(const std::string& object_name, std::string& path) {
  const std::string prefix = kLocalPrefix;
  if (object_name.compare(0, prefix.size(), prefix) != 0) {
    Refuse([&] { return "object name " + object_name + " does not start with Local\\"; });
    return false;
  }
  const std::string rest = object_name.substr(prefix.size());
  if (rest.empty() || rest == "." || rest == ".." ||
      rest.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    Refuse([&] { return "object name " + object_name + " does not name a plain file"; });
    return false;
  }
  std::string directory;
  if (!ObjectDirectory(directory)) return false;
  path = directory + "/" + rest;
  return true;
}

bool OpenNamedMutex(const std::string& object_name, UniqueFd& mutex) {
  std::string path;
  if (!ObjectPath(object_name, path)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Refuse([&] { return "cannot open the lock file " + path; });
    return false;
  }
  mutex.Reset(fd);
  return true;
}

bool LockNamedMutex(const UniqueFd& mutex, unsigned timeout_ms) {
  if (!mutex.valid()) return false;
  // Most takes are uncontended; they need no timer.
  if (FlockRetrying(mutex.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    Refuse("the lock file cannot be locked");
    return false;
  }
  if (timeout_ms > 0 && LockWithTimer(mutex.get(), timeout_ms)) return true;
  Refuse([&] {
    return "the lock is held by another process; gave up after " + std::to_string(timeout_ms) +
           " ms";
  });
  return false;
}

void UnlockNamedMutex(const UniqueFd& mutex) {
  if (mutex.valid()) FlockRetrying(mutex.get(), LOCK_UN);
}

bool CreateNamedEvent(const std::string& object_name, UniqueFd& event) {
  std::string path;
  if (!ObjectPath(object_name, path)) return false;
  if (InjectFault(FaultCall::kMkfifo)) return false;
  if (mkfifo(path.c_str(), 0600) != 0) {
    Refuse([&] { return "cannot create the event FIFO " + path; });
    return false;
  }
  int fd = -1;
  if (!InjectFault(FaultCall::kOpen)) {
    fd = OpenRetrying(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW, 0);
  }
  if (fd < 0) {
    unlink(path.c_str());
    return false;
  }
  event.Reset(fd);
  return true;
}

bool SignalNamedEvent(const std::string& object_name) {
  std::string path;
  if (!ObjectPath(object_name, path)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  // O_NONBLOCK: a FIFO whose creator has gone fails with ENXIO instead of waiting for a reader.
  UniqueFd fd(OpenRetrying(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW, 0));
  if (!fd.valid()) {
    const int error = errno;
    Refuse([&] {
      const char* why = error == ENOENT  ? "does not exist"
                        : error == ENXIO ? "has no reader: nobody is waiting for it"
                        : error == ELOOP ? "is a symbolic link"
                                         : "cannot be opened for writing";
      return "the event " + path + " " + why;
    });
    return false;
  }
  struct stat info;
  if (InjectFault(FaultCall::kStat)) return false;
  if (fstat(fd.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
    Refuse([&] { return "the event " + path + " is not a FIFO"; });
    return false;
  }
  if (InjectFault(FaultCall::kWrite)) return false;
  ssize_t written;
  do {
    written = write(fd.get(), "1", 1);
  } while (written < 0 && errno == EINTR);
  // A full FIFO holds bytes already, so the event is signalled.
  return written == 1 || (written < 0 && errno == EAGAIN);
}

void CloseNamedEvent(const std::string& object_name, UniqueFd& event) {
  // Without a descriptor this process never created the FIFO, and whatever is at the path is
  // someone else's.
  if (!event.valid()) return;
  event.Reset();
  std::string path;
  if (!ObjectPath(object_name, path)) return;
  if (InjectFault(FaultCall::kUnlink)) return;
  unlink(path.c_str());
}

}  // namespace vornix::platform
