#include "platform/named_objects.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/refusal.h"
#include "platform/environment.h"
#include "platform/fault.h"
#include "platform/linux/open.h"
#include "platform/linux/signal_retry.h"
#include "platform/linux/termination.h"
#include "platform/linux/user_database.h"

namespace vornix::platform {
namespace {

constexpr char kLocalPrefix[] = "Local\\";

// The object directory's name in the home directory, for users without a runtime directory.
constexpr char kHomeObjectDirectory[] = ".vornix-runtime";

bool SigpipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Writes the signal byte with SIGPIPE blocked, so that a reader that has just gone (EPIPE: the
// bootstrap ended) fails the call instead of killing the caller, a launcher that did nothing
// wrong. A SIGPIPE that this write raised is taken away before the caller's mask is back. 0 when
// the event is signalled, else the write's errno.
int WriteOneByteWithoutSigpipe(int fd) {
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  sigset_t previous_mask;
  if (pthread_sigmask(SIG_BLOCK, &sigpipe, &previous_mask) != 0) return EINVAL;
  const bool pending_before = SigpipePending();
  const ssize_t written = RetryAfterSignal([&] { return write(fd, "1", 1); });
  const int error = errno;
  if (written < 0 && error == EPIPE && !pending_before) {
    const struct timespec zero = {0, 0};
    RetryAfterSignal([&] { return sigtimedwait(&sigpipe, nullptr, &zero); });
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  // A full FIFO holds bytes already, so the event is signalled.
  if (written == 1 || (written < 0 && error == EAGAIN)) return 0;
  return written < 0 ? error : EIO;
}

int FlockRetrying(int fd, int operation) {
  return RetryAfterSignal([&] { return flock(fd, operation); });
}

bool CheckObjectDirectory(const std::string& directory, const struct stat& info) {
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

// The home directory: $HOME when it holds an absolute path, else the user database's entry for
// the effective uid; empty when neither gives one.
std::string HomeDirectory() {
  std::string home;
  if (GetEnvironmentVariable("HOME", home) && !home.empty() && home[0] == '/') return home;
  std::vector<char> buffer;
  struct passwd entry;
  if (!FindUser(geteuid(), entry, buffer) || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return {};
  }
  return entry.pw_dir;
}

// Without a runtime directory the objects live in the home directory, where no other user can
// make the name first: a fixed name in the shared /tmp could be taken by anyone, and its owner
// would stop every start for good.
std::string ObjectDirectoryPath() {
  std::string runtime;
  if (GetEnvironmentVariable("XDG_RUNTIME_DIR", runtime) && !runtime.empty() && runtime[0] == '/') {
    return runtime + "/vornix";
  }
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return (home == "/" ? "" : home) + "/" + kHomeObjectDirectory;
}

// O_PATH needs no permission on the directory itself, so a directory that a umask left without
// the owner's read bit is still reached, checked and repaired.
int OpenDirectoryNoFollow(const std::string& path) {
  return OpenWithFlags(path, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0).Release();
}

// A descriptor opened O_PATH has no fchmod; its /proc link reaches the same file, and changing
// the mode needs ownership only, never read or write access.
bool ChangeModeThroughDescriptor(int fd, mode_t mode) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return chmod(link.c_str(), mode) == 0;
}

// Opens the object directory once and checks it on that descriptor, so that what is checked is
// what every object is then made in: a directory swapped for a link after the check cannot
// redirect anything.
bool OpenObjectDirectory(UniqueFd& directory, std::string& path) {
  const std::string candidate = ObjectDirectoryPath();
  if (candidate.empty()) {
    Refuse("no object directory: XDG_RUNTIME_DIR is not an absolute path and there is no home");
    return false;
  }
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd fd(OpenDirectoryNoFollow(candidate));
  if (!fd.valid() && errno == ENOENT) {
    if (InjectFault(FaultCall::kOpen)) return false;
    if (mkdir(candidate.c_str(), 0700) != 0 && errno != EEXIST) {
      Refuse([&] { return "cannot create the object directory " + candidate; });
      return false;
    }
    fd.Reset(OpenDirectoryNoFollow(candidate));
  }
  if (!fd.valid()) {
    const int error = errno;
    Refuse([&] {
      return "object directory " + candidate +
             (error == ELOOP     ? " is a symbolic link"
              : error == ENOTDIR ? " is not a directory"
                                 : " cannot be opened");
    });
    return false;
  }
  struct stat info;
  if (InjectFault(FaultCall::kStat) || fstat(fd.get(), &info) != 0) {
    Refuse([&] { return "cannot examine the object directory " + candidate; });
    return false;
  }
  if (!CheckObjectDirectory(candidate, info)) return false;
  // A umask can take owner bits from the directory that mkdir made (or an earlier start made);
  // without them no object can be made in it. Only owner bits are ever added.
  if ((info.st_mode & S_IRWXU) != S_IRWXU &&
      !ChangeModeThroughDescriptor(fd.get(), (info.st_mode & 07777) | S_IRWXU)) {
    Refuse([&] { return "cannot give the object directory " + candidate + " mode 0700"; });
    return false;
  }
  directory = std::move(fd);
  path = candidate;
  return true;
}

// The object directory's descriptor and the object's file name in it, for the name
// "Local\<rest>"; false for a rest that does not name a plain file.
bool OpenObject(const std::string& object_name, UniqueFd& directory, std::string& rest,
                std::string& path) {
  const std::string prefix = kLocalPrefix;
  if (object_name.compare(0, prefix.size(), prefix) != 0) {
    Refuse([&] { return "object name " + object_name + " does not start with Local\\"; });
    return false;
  }
  std::string name = object_name.substr(prefix.size());
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    Refuse([&] { return "object name " + object_name + " does not name a plain file"; });
    return false;
  }
  std::string directory_path;
  if (!OpenObjectDirectory(directory, directory_path)) return false;
  path = directory_path + "/" + name;
  rest = std::move(name);
  return true;
}

// Where each event this process created lives, by its descriptor: closing removes exactly the
// FIFO that was made, in the directory that was checked then.
struct CreatedEvent {
  int fd = -1;
  UniqueFd directory;
  std::string rest;
  int removal_slot = -1;  // armed for removal by a termination signal while the FIFO exists
};
std::mutex g_created_events_mutex;
std::vector<CreatedEvent> g_created_events;

// Gives owner read and write to an object just made, whatever the umask took away.
bool GiveOwnerReadWrite(int fd, const char* what, const std::string& path) {
  struct stat info;
  if (InjectFault(FaultCall::kStat) || fstat(fd, &info) != 0) return false;
  if ((info.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) return true;
  if (fchmod(fd, (info.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0) return true;
  Refuse([&] { return std::string("cannot give the ") + what + " " + path + " mode 0600"; });
  return false;
}

// A lock file that another program of the install made under a umask that took the owner's own
// read or write bit (flock(1) creates it 0666 less the umask) cannot be opened for reading and
// writing, by anyone, for good. Such a file of ours gets those bits back: only a regular file
// owned by the effective uid is touched, and only owner bits are added.
bool RepairOwnerReadWrite(int directory, const std::string& name) {
  UniqueFd fd = OpenAtWithFlags(directory, name.c_str(), O_PATH | O_NOFOLLOW);
  struct stat info;
  if (!fd.valid() || InjectFault(FaultCall::kStat) || fstat(fd.get(), &info) != 0 ||
      !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    return false;
  }
  return ChangeModeThroughDescriptor(fd.get(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR);
}

int64_t MonotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The lock and its gate are tried without blocking and the waiter sleeps between tries: no
// signal, timer or handler is needed, so a host program's own signal dispositions (the client
// library runs in launchers and updaters) are never touched. The pauses are fixed, not growing,
// so that a waiter that came early is not at a disadvantage against one that came late; the
// lock itself has at most one waiter (the gate's holder), so its pause is the shorter. Either
// wait costs well under a percent of one core.
constexpr int64_t kGateRetryNs = 2'000'000;
constexpr int64_t kLockRetryNs = 1'000'000;

enum class Take { kTaken, kTimedOut, kFailed };

// One LOCK_NB try, then tries after each pause until the deadline.
Take TakeByRetrying(int fd, int64_t deadline, int64_t retry) {
  for (;;) {
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) return Take::kTaken;
    if (errno != EWOULDBLOCK) return Take::kFailed;
    const int64_t now = MonotonicNs();
    if (now >= deadline) return Take::kTimedOut;
    const int64_t pause = std::min(retry, deadline - now);
    struct timespec interval = {static_cast<time_t>(pause / 1'000'000'000),
                                static_cast<long>(pause % 1'000'000'000)};
    RetryAfterSignal([&] { return nanosleep(&interval, &interval); });
  }
}

// Opens (and makes, when missing) one file of a named mutex; -1 with errno set on failure.
// Created with O_EXCL first, so that the mode is set on a file this call made and on no other.
int OpenMutexFile(int directory, const std::string& name, const std::string& path) {
  bool created = true;
  UniqueFd fd =
      OpenAtWithFlags(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!fd.valid() && errno == EEXIST) {
    created = false;
    fd = OpenAtWithFlags(directory, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  }
  if (!fd.valid() && errno == EACCES && RepairOwnerReadWrite(directory, name)) {
    fd = OpenAtWithFlags(directory, name.c_str(), O_RDWR | O_NOFOLLOW);
  }
  if (!fd.valid()) return -1;
  if (created && !GiveOwnerReadWrite(fd.get(), "lock file", path)) {
    errno = EPERM;
    return -1;
  }
  return fd.Release();
}

}  // namespace

bool NamedObjectsAreFiles() { return true; }

bool ObjectDirectory(std::string& directory) {
  UniqueFd fd;
  return OpenObjectDirectory(fd, directory);
}

bool ObjectPath(const std::string& object_name, std::string& path) {
  UniqueFd directory;
  std::string rest;
  return OpenObject(object_name, directory, rest, path);
}

bool OpenNamedMutex(const std::string& object_name, NamedMutex& mutex) {
  UniqueFd directory;
  std::string rest;
  std::string path;
  if (!OpenObject(object_name, directory, rest, path)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd lock(OpenMutexFile(directory.get(), rest, path));
  if (!lock.valid()) {
    Refuse([&] { return "cannot open the lock file " + path; });
    return false;
  }
  // The gate only orders the waiters; without it the lock still works, so its failures are
  // kept out of the refusal reasons.
  {
    RefusalListener quiet(RefusalListener::Scope::kThread);
    mutex.gate.Reset(OpenMutexFile(directory.get(), rest + ".gate", path + ".gate"));
  }
  mutex.lock = std::move(lock);
  return true;
}

bool LockNamedMutex(NamedMutex& mutex, unsigned timeout_ms) {
  if (!mutex.lock.valid()) return false;
  const int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeout_ms) * 1'000'000;
  Take taken = Take::kTaken;
  if (mutex.gate.valid()) {
    taken = TakeByRetrying(mutex.gate.get(), deadline, kGateRetryNs);
    // A gate that cannot be locked at all orders nothing; the lock is still waited for.
    if (taken == Take::kFailed) taken = Take::kTaken;
  }
  if (taken == Take::kTaken) {
    taken = TakeByRetrying(mutex.lock.get(), deadline, kLockRetryNs);
    if (mutex.gate.valid()) FlockRetrying(mutex.gate.get(), LOCK_UN);
  }
  switch (taken) {
    case Take::kTaken:
      return true;
    case Take::kTimedOut:
      Refuse([&] {
        return "the lock is held by another process; gave up after " + std::to_string(timeout_ms) +
               " ms";
      });
      return false;
    case Take::kFailed:
      break;
  }
  Refuse("the lock file cannot be locked");
  return false;
}

void UnlockNamedMutex(NamedMutex& mutex) {
  if (mutex.lock.valid()) FlockRetrying(mutex.lock.get(), LOCK_UN);
}

bool CreateNamedEvent(const std::string& object_name, UniqueFd& event) {
  CreatedEvent record;
  std::string path;
  if (!OpenObject(object_name, record.directory, record.rest, path)) return false;
  // Room for the record first: once the FIFO exists, nothing may fail before it is recorded.
  std::unique_lock<std::mutex> guard(g_created_events_mutex);
  g_created_events.reserve(g_created_events.size() + 1);
  guard.unlock();
  if (InjectFault(FaultCall::kMkfifo)) return false;
  {
    // Made and armed as one step, so that a termination signal never finds the FIFO unarmed.
    TerminationSignalsHeld held;
    if (mkfifoat(record.directory.get(), record.rest.c_str(), 0600) != 0) {
      const int error = errno;
      Refuse([&] {
        return "cannot create the event FIFO " + path +
               (error == ENOSPC ? ": no room (free inodes or space) on its file system"
                : error == EACCES || error == EPERM ? ": no right to create files there"
                : error == EDQUOT                   ? ": the user's disk quota is used up"
                                                    : "");
      });
      return false;
    }
    record.removal_slot = ArmRemovalOnTermination(record.directory.get(), record.rest.c_str());
  }
  // The umask may have taken the creator's own read or write bit. Nobody else can enter the
  // private directory, so the node at that name is the one just made.
  int fd = -1;
  struct stat info;
  if (fstatat(record.directory.get(), record.rest.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISFIFO(info.st_mode) &&
      ((info.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR) ||
       fchmodat(record.directory.get(), record.rest.c_str(), 0600, 0) == 0) &&
      !InjectFault(FaultCall::kOpen)) {
    fd = OpenAtWithFlags(record.directory.get(), record.rest.c_str(),
                         O_RDWR | O_NONBLOCK | O_NOFOLLOW)
             .Release();
  }
  if (fd < 0) {
    unlinkat(record.directory.get(), record.rest.c_str(), 0);
    DisarmRemovalOnTermination(record.removal_slot);
    return false;
  }
  record.fd = fd;
  guard.lock();
  // A record under the same number belongs to a descriptor that was closed without
  // CloseNamedEvent; its FIFO is not this one.
  std::erase_if(g_created_events, [&](const CreatedEvent& created) {
    if (created.fd != fd) return false;
    DisarmRemovalOnTermination(created.removal_slot);
    return true;
  });
  g_created_events.push_back(std::move(record));
  guard.unlock();
  event.Reset(fd);
  return true;
}

bool SignalNamedEvent(const std::string& object_name) {
  return SignalNamedEventReporting(object_name) == SignalResult::kSignalled;
}

SignalResult SignalNamedEventReporting(const std::string& object_name) {
  UniqueFd directory;
  std::string rest;
  std::string path;
  if (!OpenObject(object_name, directory, rest, path)) return SignalResult::kFailed;
  if (InjectFault(FaultCall::kOpen)) return SignalResult::kFailed;
  // O_NONBLOCK: a FIFO whose creator has gone fails with ENXIO instead of waiting for a reader.
  UniqueFd fd = OpenAtWithFlags(directory.get(), rest.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!fd.valid()) {
    const int error = errno;
    Refuse([&] {
      const char* why = error == ENOENT  ? "does not exist"
                        : error == ENXIO ? "has no reader: nobody is waiting for it"
                        : error == ELOOP ? "is a symbolic link"
                                         : "cannot be opened for writing";
      return "the event " + path + " " + why;
    });
    return error == ENOENT || error == ENXIO ? SignalResult::kNoSuchEvent : SignalResult::kFailed;
  }
  struct stat info;
  if (InjectFault(FaultCall::kStat)) return SignalResult::kFailed;
  if (fstat(fd.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
    Refuse([&] { return "the event " + path + " is not a FIFO"; });
    return SignalResult::kFailed;
  }
  if (InjectFault(FaultCall::kWrite)) return SignalResult::kFailed;
  const int error = WriteOneByteWithoutSigpipe(fd.get());
  if (error != 0) {
    Refuse([&] { return "the event " + path + " lost its reader: the bootstrap has gone"; });
    return error == EPIPE ? SignalResult::kNoSuchEvent : SignalResult::kFailed;
  }
  return SignalResult::kSignalled;
}

void CloseNamedEvent(const std::string&, UniqueFd& event) {
  // Without a descriptor this process never created the FIFO, and whatever is at the path is
  // someone else's.
  if (!event.valid()) return;
  CreatedEvent record;
  {
    std::lock_guard<std::mutex> guard(g_created_events_mutex);
    auto found =
        std::find_if(g_created_events.begin(), g_created_events.end(),
                     [&](const CreatedEvent& created) { return created.fd == event.get(); });
    if (found != g_created_events.end()) {
      record = std::move(*found);
      g_created_events.erase(found);
    }
  }
  event.Reset();
  if (!record.directory.valid()) return;
  if (!InjectFault(FaultCall::kUnlink)) unlinkat(record.directory.get(), record.rest.c_str(), 0);
  DisarmRemovalOnTermination(record.removal_slot);
}

}  // namespace vornix::platform
