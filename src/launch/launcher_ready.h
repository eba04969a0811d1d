#ifndef VORNIX_LAUNCH_LAUNCHER_READY_H_
#define VORNIX_LAUNCH_LAUNCHER_READY_H_

// The launcher's side of the hand-off, for the client library and vornix-ready: finding the launch
// event in the environment and signalling it.

namespace vornix {

enum class LauncherReadyResult {
  kSignalled,      // signalled now, or by an earlier call of this process for the same event
  kNoEvent,        // VORNIX_LAUNCHER_EVENT is not set or empty: no bootstrap started this process
  kBootstrapGone,  // the event named there no longer exists: the bootstrap has stopped waiting
  kFailed,         // the name is no usable event (outside the object directory, not a FIFO ...)
};

// For launcher authors: tells the bootstrap that started this process that the launcher is up,
// by signalling the launch event named in the environment variable VORNIX_LAUNCHER_EVENT. The
// process remembers the event it signalled, so a later call for the same name gives kSignalled
// again without touching it: once the bootstrap has seen the signal it removes the event, and a
// second signal would otherwise find it there or not by the timing of that exit.
LauncherReadyResult SignalLauncherReady();

// SignalLauncherReady() == kSignalled.
bool ReportLauncherReady();

}  // namespace vornix

#endif  // VORNIX_LAUNCH_LAUNCHER_READY_H_
