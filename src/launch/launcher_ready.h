#ifndef VORNIX_LAUNCH_LAUNCHER_READY_H_
#define VORNIX_LAUNCH_LAUNCHER_READY_H_

namespace vornix {

// For launcher authors: tells the bootstrap that started this process that the launcher is up,
// by signalling the launch event named in the environment variable VORNIX_LAUNCHER_EVENT. False
// when the variable is not set or the event cannot be opened (the bootstrap has stopped waiting,
// or the name does not belong to this user's object directory). Calling it again is harmless.
bool ReportLauncherReady();

}  // namespace vornix

#endif  // VORNIX_LAUNCH_LAUNCHER_READY_H_
