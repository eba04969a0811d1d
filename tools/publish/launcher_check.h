#ifndef VORNIX_TOOLS_PUBLISH_LAUNCHER_CHECK_H_
#define VORNIX_TOOLS_PUBLISH_LAUNCHER_CHECK_H_

// The publisher's warning about a launcher.exe the bootstrap would not start, given before a
// version is signed rather than found by a rollback on the players' machines.

#include <string>

namespace vornix::publish {

// Whether the bootstrap a version is made for would refuse to start its launcher.exe. The
// launcher's own first bytes tell the platform: an "MZ" image makes a Windows version, which the
// Windows bootstrap starts as it is; an ELF program or a #! script makes a Linux version, which
// the kernel judges (its execute bit, its machine, its interpreter) where this tool runs on
// Linux, and which can only be judged by its form on Windows, where files carry no modes. A
// launcher of neither form starts on no platform. On true, reason names the launcher and the
// fault and advice says what to ship; a missing launcher is no warning here (the manifest rules
// refuse it).
bool LauncherWouldNotStart(const std::string& directory, std::string& reason, std::string& advice);

}  // namespace vornix::publish

#endif  // VORNIX_TOOLS_PUBLISH_LAUNCHER_CHECK_H_
