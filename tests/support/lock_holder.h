#ifndef VORNIX_TESTS_SUPPORT_LOCK_HOLDER_H_
#define VORNIX_TESTS_SUPPORT_LOCK_HOLDER_H_

// The state lock held by another process, the tests' way to meet a lock that is taken, released or
// left by a killed holder.

#include <memory>
#include <string>
#include <vector>

#include "platform/named_objects.h"
#include "support/run_program.h"

namespace vornix::testing {

// A child process that holds the state lock of root: it takes the lock, says so through an event,
// and keeps it until it is released, killed, or hold_ms have passed. Killed and waited for at the
// end of scope if it still runs.
class LockHolder {
 public:
  enum class Ending {
    kRelease,      // lets go of the lock, then ends
    kExitHolding,  // ends the process while it still holds the lock (on Windows: abandons it)
  };

  explicit LockHolder(const std::string& root, int hold_ms = 30'000,
                      Ending ending = Ending::kRelease);
  // A child in a test's own child mode, given args and then the name of the event to signal once
  // it holds the lock.
  LockHolder(const std::string& mode, std::vector<std::string> args);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True once the child says that it holds the lock, within a bound.
  bool WaitUntilHeld();
  // Tells the child to end its hold.
  void Release();
  // Ends the child at once, from outside; it still has to be reaped.
  void Kill();
  // How the child ended; one that does not end within a bound is killed and counts as timed out.
  ProgramResult Reap();

 private:
  const std::string held_name_;
  const std::string released_name_;
  platform::NamedEvent held_;
  int pid_ = -1;
};

// Whether the state lock of root can be taken now, from a thread that holds nothing: a Windows
// mutex is taken again at once by the thread that owns it.
bool TakenByAnotherThread(const std::string& root, unsigned timeout_ms);

// A root of this test process's own, so that parallel test programs never share its lock.
std::string LockTestRoot();

// How much earlier than its time-out a timed wait may give up: the Windows timer may end a wait
// up to a tick early.
int WaitMayEndEarlyMs();

// A state lock that cannot be made, and what keeps it so: on Linux a purpose that is no file
// name; on Windows an event that already has the mutex's name, so that CreateMutexW fails.
struct UnmakeableLock {
  const char* what;
  std::string purpose;
  std::string root;
  std::unique_ptr<platform::NamedEvent> squatter;
};
UnmakeableLock MakeUnmakeableLock(const std::string& root);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_LOCK_HOLDER_H_
