// The state lock as a lock file in the object directory, taken with flock, and the gate file that
// keeps its waiters in order.
#include "platform/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/posix/object_directory.h"
#include "platform/posix/open.h"
#include "platform/posix/signal_retry.h"
#include "platform/posix/system_extensions.h"
#include "platform/refusal_reason.h"

namespace vornix::platform {
namespace {

int FlockRetrying(int fd, int operation) {
  return RetryAfterSignal([&] { return flock(fd, operation); });
}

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
  UniqueFd fd = OpenForStatusOnly(directory, name.c_str(), O_NOFOLLOW);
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

bool NamedMutex::Open(const std::string& object_name) {
  UniqueFd directory;
  std::string file_name;
  std::string path;
  if (!OpenObject(object_name, directory, file_name, path)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd lock(OpenMutexFile(directory.get(), file_name, path));
  if (!lock.valid()) {
    Refuse([&] { return "cannot open the lock file " + path; });
    return false;
  }
  // The gate only orders the waiters; without it the lock still works, so its failures are
  // kept out of the refusal reasons.
  {
    RefusalListener quiet(RefusalListener::Scope::kThread);
    gate_.Reset(OpenMutexFile(directory.get(), file_name + ".gate", path + ".gate"));
  }
  lock_ = ObjectHandleOf(std::move(lock));
  return true;
}

bool NamedMutex::Lock(unsigned timeout_ms) {
  if (!lock_.valid()) return false;
  const int64_t start = MonotonicNs();
  const int64_t deadline = start + static_cast<int64_t>(timeout_ms) * 1'000'000;
  bool gate_held = false;
  if (gate_.valid()) {
    const int64_t gate_deadline =
        start + static_cast<int64_t>(std::min(timeout_ms, kGateWaitMs)) * 1'000'000;
    // A gate that cannot be had in time (its holder stopped) or locked at all orders nothing;
    // the lock is still waited for.
    gate_held = TakeByRetrying(gate_.get(), gate_deadline, kGateRetryNs) == Take::kTaken;
  }
  const Take taken = TakeByRetrying(lock_.get(), deadline, kLockRetryNs);
  if (gate_held) FlockRetrying(gate_.get(), LOCK_UN);
  switch (taken) {
    case Take::kTaken:
      return true;
    case Take::kTimedOut:
      RefuseFor(RefusalReason::kLockHeld, std::string(), timeout_ms);
      return false;
    case Take::kFailed:
      break;
  }
  Refuse("the lock file cannot be locked");
  return false;
}

void NamedMutex::Unlock() {
  if (lock_.valid()) FlockRetrying(lock_.get(), LOCK_UN);
}

namespace {

// One try of the file; held is whether someone else has it. A try that took it lets it go.
bool TryAndLetGo(int fd, bool& held) {
  if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
    FlockRetrying(fd, LOCK_UN);
    held = false;
    return true;
  }
  held = errno == EWOULDBLOCK;
  return held;
}

}  // namespace

bool NamedMutex::Probe(Holders& holders) {
  if (!lock_.valid()) return false;
  holders = {};
  // The gate first: a taker that passes it right after takes the lock within a millisecond.
  if (gate_.valid() && !TryAndLetGo(gate_.get(), holders.gate)) return false;
  return TryAndLetGo(lock_.get(), holders.lock);
}

}  // namespace vornix::platform
