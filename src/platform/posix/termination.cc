// The termination handlers: every signal that would end the process removes the names armed for
// removal first, with async-signal-safe calls only.
#include "platform/posix/termination.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/posix/system_extensions.h"

namespace vornix::platform {
namespace {

// Every signal whose default action ends the process (with a core dump or without): a logout,
// a closed terminal and Ctrl-C, but also kill -QUIT, -USR1, -ALRM or a real-time signal sent by
// anyone, and a fault of the process itself. SIGKILL cannot be caught; SIGPIPE and SIGXFSZ, which
// the bootstrap ignores, stay ignored. The real-time ones are added by TerminationSet, and the
// system's own beyond these by SystemTerminationSignals.
constexpr int kTerminationSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};

// A start makes one launch event at a time; the spare slots are for tests that make several.
constexpr int kRemovalSlots = 8;

enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

// Read by the handler, which may run at any moment on this thread: a slot is filled while it is
// kFilling, which the handler skips, and published by the release store of kArmed.
struct RemovalSlot {
  std::atomic<int> state{kFree};
  int directory = -1;
  char name[NAME_MAX + 1] = {};
};
RemovalSlot g_slots[kRemovalSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

// The C library keeps the real-time signals below SIGRTMIN for its own threads.
sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
  for (int signal_number : SystemTerminationSignals()) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// Only async-signal-safe calls: unlinkat and _exit.
void RemoveArmedAndExit(int) {
  for (RemovalSlot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) {
      unlinkat(slot.directory, slot.name, 0);
    }
  }
  _exit(1);
}

}  // namespace

bool InstallTerminationHandlers() {
  const sigset_t set = TerminationSet();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&set, signal_number) != 1) continue;
    struct sigaction current = {};
    if (sigaction(signal_number, nullptr, &current) != 0) return false;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = RemoveArmedAndExit;
    action.sa_mask = set;
    if (sigaction(signal_number, &action, nullptr) != 0) return false;
  }
  return true;
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  const sigset_t set = TerminationSet();
  held_ = pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int ArmRemovalOnTermination(int directory, const char* name) {
  const size_t length = std::strlen(name);
  if (length >= sizeof(RemovalSlot::name)) return -1;
  for (int index = 0; index < kRemovalSlots; ++index) {
    RemovalSlot& slot = g_slots[index];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      continue;
    }
    slot.directory = directory;
    std::memcpy(slot.name, name, length + 1);
    slot.state.store(kArmed, std::memory_order_release);
    return index;
  }
  return -1;
}

void DisarmRemovalOnTermination(int slot) {
  if (slot < 0 || slot >= kRemovalSlots) return;
  g_slots[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace vornix::platform
