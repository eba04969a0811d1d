#ifndef VORNIX_LAUNCH_LAUNCH_H_
#define VORNIX_LAUNCH_LAUNCH_H_

// The hand-off to a version's launcher: the launch event's name, the start and the wait for the
// launcher's readiness signal. A layer beside the state layer, never below it: the state lock is
// not held while a launcher starts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vornix {

inline constexpr size_t kLaunchTokenBytes = 16;
inline constexpr char kLauncherEventVariable[] = "VORNIX_LAUNCHER_EVENT";

// 32 lowercase hex characters of fresh random bytes; empty when no random bytes could be drawn.
std::string MakeLaunchToken();

// Starts the program at application_path with argv = { application_path, arguments... } (the
// Linux form of the quoted command line, so a path with blanks stays one argument) in
// working_directory, inheriting no descriptor beyond /dev/null on 0, 1 and 2. On true, process
// holds the child (its id and the handle its wait uses); close it with platform::CloseProcess,
// which leaves the child running.
// image, when valid, is the open file that starts (see platform::SpawnProcess).
bool StartProcess(const std::string& application_path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, const platform::UniqueFileHandle& image,
                  platform::ProcessInformation& process);

// The launcher of a version: <version directory>/launcher.exe, started in the version directory.
std::string LauncherPath(const std::string& root, uint64_t sequence);
// The launcher's arguments after its own path: "--resume" when the resume flag is set.
std::vector<std::string> LauncherArguments(bool resume);

// The name of a launch event for the root: ObjectName("launch", root), "-", then the token.
std::string LaunchEventName(const std::string& root, const std::string& token);

// Whether a hand-off could make its launch event now: draws a token and creates and removes an
// event under a fresh name, as LaunchVersion does before it starts anything. A support tool asks
// this to foresee a hand-off that fails whatever the version (no random bytes, an object
// directory without room or rights, a name that another object holds); each obstacle is reported
// as a refusal. The bootstrap just launches.
bool LaunchEventCanBeMade(const std::string& root);

// Starts the launcher of version sequence and waits, without a time limit, until it signals its
// launch event (true) or ends (true only with exit code 0). The state lock must not be held.
// launcher is the launcher.exe that VerifyVersion hashed, and the file that starts; when it is
// empty (the baseline, which is never hashed) the launcher is opened here and that file starts.
bool LaunchVersion(const std::string& root, uint64_t sequence, bool resume,
                   platform::UniqueFileHandle launcher = {});

}  // namespace vornix

#endif  // VORNIX_LAUNCH_LAUNCH_H_
