#ifndef VORNIX_PLATFORM_POSIX_TERMINATION_H_
#define VORNIX_PLATFORM_POSIX_TERMINATION_H_

// The handlers that make a terminating signal remove what a start made for itself. Internal to
// the POSIX backend: portable code never includes this header.

#include <signal.h>

namespace vornix::platform {

// Every signal whose default action ends the process (SIGTERM, SIGHUP and SIGINT for a logout, a
// closed terminal or Ctrl-C; SIGQUIT, SIGUSR1, SIGALRM, the real-time signals and the rest) would
// end the bootstrap where it stands and leave behind what it made for one start. Once
// InstallTerminationHandlers has run (the bootstrap's entry does it), each of them removes every
// armed name and ends the process at once with exit code 1, printing nothing.

// Installs the handlers. A signal that the parent left ignored (nohup) stays ignored.
bool InstallTerminationHandlers();

// Holds those signals back on this thread while it lives, so that an object and its
// arming are made as one step: a signal that comes meanwhile is handled when this ends.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
};

// Arms the name in the directory for removal by a termination signal; the slot to disarm, or -1
// when every slot is taken or the name is too long (the object is then made without that
// protection). The directory descriptor must stay open until the slot is disarmed.
int ArmRemovalOnTermination(int directory, const char* name);
// Disarms the slot (-1 is ignored); call it once the object is removed or given up, and before
// its directory descriptor is closed.
void DisarmRemovalOnTermination(int slot);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_TERMINATION_H_
