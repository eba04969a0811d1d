#include "launch/launch.h"

#include <cstdint>

#include "base/refusal.h"
#include "fs/hex.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "platform/environment.h"
#include "platform/executable.h"
#include "platform/named_objects.h"
#include "platform/random.h"
#include "sync/object_name.h"

namespace vornix {

std::string MakeLaunchToken() {
  uint8_t bytes[kLaunchTokenBytes];
  if (!platform::RandomBytes(bytes, sizeof(bytes))) return {};
  std::string token;
  AppendLowercaseHex(bytes, sizeof(bytes), token);
  return token;
}

bool StartProcess(const std::string& application_path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, const platform::UniqueFileHandle& image,
                  platform::ProcessInformation& process) {
  return platform::SpawnProcess(application_path, arguments, working_directory, image, process);
}

std::string LauncherPath(const std::string& root, uint64_t sequence) {
  return JoinPath(VersionDirectory(root, sequence), kLauncherFile);
}

std::vector<std::string> LauncherArguments(bool resume) {
  if (resume) return {"--resume"};
  return {};
}

std::string LaunchEventName(const std::string& root, const std::string& token) {
  return ObjectName("launch", root) + "-" + token;
}

namespace {

// The launch event under a fresh name, made as every hand-off makes it.
bool CreateLaunchEvent(const std::string& root, std::string& event_name,
                       platform::NamedEvent& event) {
  const std::string token = MakeLaunchToken();
  if (token.empty()) {
    Refuse("no random bytes could be drawn for the launch event's name");
    return false;
  }
  event_name = LaunchEventName(root, token);
  if (!event.Create(event_name)) {
    Refuse([&] { return "the launch event " + event_name + " cannot be created"; });
    return false;
  }
  return true;
}

}  // namespace

bool LaunchEventCanBeMade(const std::string& root) {
  std::string event_name;
  platform::NamedEvent event;
  if (!CreateLaunchEvent(root, event_name, event)) return false;
  event.Close();
  return true;
}

bool LaunchVersion(const std::string& root, uint64_t sequence, bool resume,
                   platform::UniqueFileHandle launcher) {
  const std::string launcher_path = LauncherPath(root, sequence);
  // A launcher that cannot be opened cannot start: the same failed start as a missing file.
  if (!launcher.valid() && !platform::OpenExecutable(launcher_path, launcher)) return false;
  // Its owner removes it on every way out, also when an allocation fails on the way, so that no
  // FIFO outlives the hand-off.
  std::string event_name;
  platform::NamedEvent event;
  if (!CreateLaunchEvent(root, event_name, event)) return false;

  // Only the launcher started next may inherit the variable, so it lives just around the start.
  platform::WriteEnvironmentVariable(kLauncherEventVariable, event_name);
  platform::ProcessInformation process;
  bool started = StartProcess(launcher_path, LauncherArguments(resume),
                              VersionDirectory(root, sequence), launcher, process);
  platform::RemoveEnvironmentVariable(kLauncherEventVariable);

  bool ready = false;
  if (started) {
    platform::WaitResult result = platform::WaitForEventOrExit(event.handle(), process);
    if (result == platform::WaitResult::kEvent) {
      ready = true;
    } else {
      int exit_code = 1;
      if (result == platform::WaitResult::kExited) platform::ProcessExitCode(process, exit_code);
      ready = result == platform::WaitResult::kExited && exit_code == 0;
    }
    platform::CloseProcess(process);
  }
  return ready;
}

}  // namespace vornix
