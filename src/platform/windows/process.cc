// The Windows form of process.h: CreateProcessW of the launcher by its application name with no
// window and no inherited handle, and WaitForMultipleObjects on the event and the process.

#include "platform/process.h"

#include <windows.h>

#include <string>
#include <vector>

#include "base/refusal.h"
#include "platform/fault.h"
#include "platform/windows/wide.h"

namespace vornix::platform {

std::string ProcessCommandLine(const std::string& path, const std::vector<std::string>& arguments) {
  // The path in double quotes, so a path with blanks stays one argument; nothing inside it is
  // escaped. Each argument follows after one blank, unchanged.
  std::string command_line = "\"" + path + "\"";
  for (const std::string& argument : arguments) command_line += " " + argument;
  return command_line;
}

bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, ProcessInformation& process) {
  const std::string command_line = ProcessCommandLine(path, arguments);

  std::wstring application;
  std::wstring command;
  std::wstring directory;
  if (!WidenWtf8(path, application) || !WidenWtf8(command_line, command) ||
      !WidenWtf8(working_directory, directory)) {
    Refuse([&] { return "the start of " + path + " has a path that is not WTF-8"; });
    return false;
  }
  if (InjectFault(FaultCall::kSpawn)) return false;

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  // The application name is given, so the system never searches for the program; no handle is
  // inherited; CREATE_NO_WINDOW and nothing else; a null environment gives the child a copy of
  // this process's environment as it is now.
  if (CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, directory.c_str(), &startup, &started) == 0) {
    Refuse([&] { return "cannot start " + path; });
    return false;
  }
  process.pid = static_cast<int>(started.dwProcessId);
  process.handle.Reset(started.hProcess);
  process.thread.Reset(started.hThread);
  return true;
}

bool SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& working_directory, const UniqueFileHandle& image,
                  ProcessInformation& process) {
  // The image handle is only held: sharing reading alone, it keeps path's file from being
  // replaced or renamed until CreateProcessW has returned.
  (void)image;
  return SpawnProcess(path, arguments, working_directory, process);
}

WaitResult WaitForEventOrExit(const UniqueObjectHandle& event, const ProcessInformation& process) {
  // A wait on no handle fails here, before the system sees it.
  if (!event.valid() || !process.handle.valid()) return WaitResult::kFailed;
  const HANDLE handles[2] = {event.get(), process.handle.get()};
  // Of several signalled handles the wait reports the lowest index, so the event wins when the
  // launcher has ended as well.
  switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return WaitResult::kEvent;
    case WAIT_OBJECT_0 + 1:
      return WaitResult::kExited;
    default:
      // WAIT_FAILED (a bad handle, a handle without the right to wait): the launcher may still be
      // running, so its exit code says nothing and this is never a success.
      return WaitResult::kFailed;
  }
}

bool ProcessExitCode(const ProcessInformation& process, int& exit_code) {
  DWORD code = 1;
  if (!process.handle.valid()) return false;
  if (GetExitCodeProcess(process.handle.get(), &code) == 0) return false;
  exit_code = static_cast<int>(code);
  return true;
}

void CloseProcess(ProcessInformation& process) {
  process.thread.Reset();
  process.handle.Reset();
  process.pid = -1;
}

}  // namespace vornix::platform
