// RunLauncherSteps over the system the launcher gives it.

#include "launch/launcher_steps.h"

#include <chrono>
#include <sstream>

#include "launch/launcher_ready.h"

namespace vornix::testing {

int RunLauncherSteps(const std::vector<std::string>& steps, const LauncherSystem& system) {
  for (const std::string& step : steps) {
    std::istringstream words(step);
    std::string verb;
    long value = 0;
    words >> verb >> value;
    if (verb == "signal") {
      if (!ReportLauncherReady()) return kSignalFailedExitCode;
    } else if (verb == "signal-after-ms") {
      system.sleep_ms(value);
      if (!ReportLauncherReady()) return kSignalFailedExitCode;
    } else if (verb == "sleep-ms") {
      system.sleep_ms(value);
    } else if (verb == "exit") {
      return static_cast<int>(value);
    } else if (verb == "signal-exit") {
      if (!ReportLauncherReady()) return kSignalFailedExitCode;
      return static_cast<int>(value);
    } else if (verb == "wait-file") {
      // Lets a test act while this launcher runs: go on once the named file appears beside it,
      // at most a minute later by the clock (a 1 ms sleep may last a whole scheduler tick).
      std::string name;
      std::istringstream(step.substr(verb.size())) >> name;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!system.file_exists(name) && std::chrono::steady_clock::now() < deadline) {
        system.sleep_ms(1);
      }
    } else if (verb == "kill-self") {
      system.kill_self();
    } else if (verb == "hang") {
      system.hang();
    } else {
      return kUnknownStepExitCode;
    }
  }
  return 0;
}

}  // namespace vornix::testing
