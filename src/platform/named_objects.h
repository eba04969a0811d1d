#ifndef VORNIX_PLATFORM_NAMED_OBJECTS_H_
#define VORNIX_PLATFORM_NAMED_OBJECTS_H_

// The named objects on which the programs of an install meet: the object directory on Linux, the
// session's kernel namespace on Windows, and the named mutex and the launch event made there.

#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace vornix::platform {

// On Windows the objects named "Local\<rest>" are the kernel's own named mutexes and events in
// the session's namespace, under those very names: there is no object directory (false), and an
// object's "path" is its name.
//
// On Linux they live as files in a directory private to the user: $XDG_RUNTIME_DIR/vornix when
// that variable holds an absolute path to a runtime directory as the XDG rule defines one (a real
// directory owned by the effective uid with mode 0700), else <home>/.vornix-runtime, where <home>
// is $HOME when absolute, else (or when $HOME is not safe) the user database's home of the
// effective uid, and counts only when nobody but the user and root can write it: a name that
// another user can make first (in /tmp, say) would lock the user out. With no safe place there
// is no object directory. It is created with mode 0700 when missing. Before every use it is
// opened once (O_PATH|O_DIRECTORY|O_NOFOLLOW, which needs no permission on it) and fstat on that
// descriptor must show a directory owned by the effective uid with no group or other bits,
// otherwise no object is made; missing owner bits (a umask) are given back. Every object is
// made, opened and removed relative to that descriptor.
bool ObjectDirectory(std::string& directory);

// The places that the choice of the object directory passed over, and why, one phrase each
// ("XDG_RUNTIME_DIR /tmp is not the user's own with mode 0700 (owner uid 0, mode 1777)"), for a
// support tool to say why the objects are where they are, or why there is no place for them.
// Empty when the first place was taken, and always on Windows.
std::vector<std::string> ObjectDirectoryPassedOver();

// Whether a named object is a file in the object directory (Linux) rather than the kernel's own
// object, which no directory holds (Windows); a support tool names each in its own terms.
bool NamedObjectsAreFiles();

// The file that stands for the object name "Local\<rest>"; false for a name without that prefix,
// a rest that is empty, "." or "..", or holds "/" or a NUL byte, or an object directory that
// fails its checks. On Windows the name itself, for any name with the prefix.
bool ObjectPath(const std::string& object_name, std::string& path);

// A named mutex, held by one process at a time. On Linux, beside its lock file, the gate file
// that waiters pass through one at a time (see Lock); on Windows the gate stays empty.
// How long a taker waits at the gate before it waits for the lock alone.
inline constexpr unsigned kGateWaitMs = 1000;

class NamedMutex {
 public:
  // Windows: CreateMutexW (no security attributes, not initially owned). Linux: the object's
  // file opened O_RDWR|O_CREAT|O_NOFOLLOW with mode 0600 (given exactly that mode when this call
  // created it, whatever the umask), and the same for "<file>.gate". Both are locked with flock,
  // which belongs to the open file description, never with fcntl record locks, which any close
  // of another descriptor of the same file would drop. A gate that cannot be opened only costs
  // fairness: the lock is then waited for without it.
  bool Open(const std::string& object_name);
  bool valid() const { return lock_.valid(); }

  // Waits at most timeout_ms for the exclusive lock without spinning and without any signal, so
  // that no signal disposition of the process is touched. Windows: WaitForSingleObject, where
  // WAIT_ABANDONED counts as held. On Linux a taker first holds the gate, then the lock, then
  // lets the gate go: a process that releases the lock and asks for it again at once must queue
  // at the gate behind those already waiting, which a waiter trying now and then could otherwise
  // never beat. Both are tried with LOCK_NB, then again after short fixed pauses, so that every
  // waiter at the gate has the same chance. The gate is waited for at most kGateWaitMs (or the
  // whole timeout when that is shorter); then the lock alone is waited for until the time-out, so
  // that a waiter stopped while it held the gate (Ctrl-Z, a debugger, a frozen cgroup) only slows
  // the others down and keeps nobody out. A lock or gate whose holder died is free at once (the
  // kernel drops a dead holder's flock), the Linux form of an abandoned mutex.
  bool Lock(unsigned timeout_ms);
  // Windows: ReleaseMutex.
  void Unlock();

  // Who holds the mutex at this moment, for a support tool: each file is tried once without
  // waiting and let go at once when the try took it. A held gate with a free lock is a waiter
  // that does not go on (stopped, or stuck), not a holder. Windows: the mutex is waited for with
  // no time-out (an abandoned one counts as free) and released; there is no gate. False when the
  // mutex is not open or a try fails for another reason than being held.
  struct Holders {
    bool lock = false;
    bool gate = false;
  };
  bool Probe(Holders& holders);

 private:
  UniqueObjectHandle lock_;
  UniqueObjectHandle gate_;
};

// The manual-reset launch event, made by the bootstrap for one start and removed when its owner
// closes it or goes. Windows: CreateEventW (manual reset, not signalled), opened by the launcher
// with OpenEventW(EVENT_MODIFY_STATE) and set with SetEvent; it goes with its last handle. Linux:
// a FIFO. The creator holds both ends (O_RDWR|O_NONBLOCK), so it never sees a hang-up and never
// blocks; one byte in the FIFO means signalled, and because the creator never reads, it stays
// signalled. While it exists, a termination signal removes it too (see termination.h).
class NamedEvent {
 public:
  NamedEvent() = default;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent() { Close(); }

  // Fails when anything is at the path already (Linux), or when this owner holds an event.
  bool Create(const std::string& object_name);
  bool valid() const { return handle_.valid(); }
  // What the wait is given: the creator's descriptor on Linux, the event's handle on Windows.
  const UniqueObjectHandle& handle() const { return handle_; }
  // Closes the creator's descriptor or handle; on Linux the FIFO that Create made is then removed,
  // in the directory that was checked then, so that nothing is left behind and nothing someone
  // else put at that name is touched. An owner without an event does nothing.
  void Close();

 private:
  UniqueObjectHandle handle_;
  // Linux: the object directory and the FIFO's name in it, and the FIFO's slot in the list that a
  // termination signal removes; Windows leaves them empty.
  UniqueFileHandle directory_;
  std::string file_name_;
  int removal_slot_ = -1;
};

// The launcher's side: opens the FIFO for writing without blocking and writes one byte; a full
// FIFO is already signalled. False when the object does not exist or is not a FIFO, or when its
// creator closed it meanwhile (EPIPE): SIGPIPE is blocked around the write, and one that the
// write raised is taken away, so the caller is never ended by it.
bool SignalNamedEvent(const std::string& object_name);

enum class SignalResult {
  kSignalled,
  // No event of that name exists: its creator has closed it (or never made it). Linux: the FIFO
  // is missing (ENOENT), has no reader left (ENXIO), or lost it during the write (EPIPE).
  // Windows: OpenEventW finds no object of that name.
  kNoSuchEvent,
  kFailed,  // anything else: a name outside the object directory, not an event, a failed write
};

// SignalNamedEvent, telling an event that is gone apart from other failures.
SignalResult SignalNamedEventReporting(const std::string& object_name);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_NAMED_OBJECTS_H_
