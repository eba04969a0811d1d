#ifndef VORNIX_TESTS_LAUNCH_LAUNCHER_STEPS_H_
#define VORNIX_TESTS_LAUNCH_LAUNCHER_STEPS_H_

// The steps the test launcher can be told to take, apart from the launcher's own system calls so
// that both platforms' launchers run the same steps.

#include <functional>
#include <string>
#include <vector>

namespace vornix::testing {

inline constexpr int kSignalFailedExitCode = 90;
inline constexpr int kUnknownStepExitCode = 91;

// What a step needs of the system the test launcher runs on.
struct LauncherSystem {
  std::function<void(long ms)> sleep_ms;
  // Whether a file of that name is beside the launcher.
  std::function<bool(const std::string& name)> file_exists;
  std::function<void()> kill_self;
  std::function<void()> hang;  // never returns
};

// Runs the test launcher's steps (see test_launcher.cc) in order and returns its exit code.
int RunLauncherSteps(const std::vector<std::string>& steps, const LauncherSystem& system);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_LAUNCH_LAUNCHER_STEPS_H_
