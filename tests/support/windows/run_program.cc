// The Windows form of run_program.h: CreateProcessW with a quoted command line, bounded waits and
// captured output.

#include "support/run_program.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/environment.h"
#include "platform/unique_handle.h"
#include "platform/windows/wide.h"
#include "support/windows/command_line.h"

namespace vornix::testing {
namespace {

// The process handles of started programs by id: an id alone could name another process once
// the program has ended and its object is gone.
std::mutex g_started_mutex;
std::map<int, HANDLE> g_started;

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds a blank
// or a quote, with the backslashes before a quote (or before the closing quote) doubled.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// Every process a test starts, and every process those start, ends with the test program: the
// program puts itself into a job that kills its members when its last handle closes. A launcher
// whose bootstrap was killed during its start can hang in its process start-up under Wine, never
// to reach its own code, and would otherwise outlive the test and hold its output open.
struct KillDescendantsAtExit {
  KillDescendantsAtExit() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // A child test program is in its parent's job already; a second job is then not needed.
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ==
            0 ||
        AssignProcessToJobObject(job, GetCurrentProcess()) == 0) {
      CloseHandle(job);
    }
    // Otherwise the handle stays open until the process ends, and the system closes it then.
  }
};
KillDescendantsAtExit g_kill_descendants_at_exit;

}  // namespace

std::wstring QuotedCommandLine(const std::vector<std::string>& argv) {
  std::wstring command_line;
  for (const std::string& argument : argv) {
    std::wstring wide;
    if (!platform::WidenWtf8(argument, wide)) ADD_FAILURE() << "not WTF-8: " << argument;
    if (!command_line.empty()) command_line += L" ";
    command_line += Quote(wide);
  }
  return command_line;
}

int StartProgram(const std::vector<std::string>& argv) {
  std::wstring application;
  platform::WidenWtf8(argv.at(0), application);
  std::wstring command_line = QuotedCommandLine(argv);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &started) == 0) {
    ADD_FAILURE() << "CreateProcessW " << argv[0] << ": error " << GetLastError();
    return -1;
  }
  CloseHandle(started.hThread);
  std::lock_guard<std::mutex> guard(g_started_mutex);
  g_started[static_cast<int>(started.dwProcessId)] = started.hProcess;
  return static_cast<int>(started.dwProcessId);
}

void KillProgram(int pid) {
  std::lock_guard<std::mutex> guard(g_started_mutex);
  auto it = g_started.find(pid);
  if (it != g_started.end()) TerminateProcess(it->second, 1);
}

ProgramResult WaitProgram(int pid, int timeout_ms) {
  ProgramResult result;
  HANDLE process = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_started_mutex);
    auto it = g_started.find(pid);
    if (it == g_started.end()) return result;
    process = it->second;
    g_started.erase(it);
  }
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    result.timed_out = true;
  } else {
    DWORD code = 0;
    result.exited = GetExitCodeProcess(process, &code) != 0;
    if (result.exited) result.exit_code = static_cast<int>(code);
  }
  CloseHandle(process);
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeout_ms) {
  return WaitProgram(StartProgram(argv), timeout_ms);
}

namespace {

// Sets the given variables for the child and puts the old values back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      std::string old;
      old_.emplace_back(name, platform::ReadEnvironmentVariable(name, old)
                                  ? std::optional<std::string>(old)
                                  : std::nullopt);
      platform::WriteEnvironmentVariable(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : old_) {
      if (old) {
        platform::WriteEnvironmentVariable(name, *old);
      } else {
        platform::RemoveEnvironmentVariable(name);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

}  // namespace

CapturedResult RunCapturingOutput(const std::vector<std::string>& argv,
                                  const CaptureOptions& options) {
  CapturedResult result;
  std::wstring application;
  if (argv.empty() || !platform::WidenWtf8(argv[0], application)) {
    ADD_FAILURE() << "no program to run, or its path is not WTF-8";
    return result;
  }
  std::wstring command_line = QuotedCommandLine(argv);
  std::wstring working_directory;
  if (!options.working_directory.empty() &&
      !platform::WidenWtf8(options.working_directory, working_directory)) {
    ADD_FAILURE() << "not WTF-8: " << options.working_directory;
    return result;
  }

  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe: " << GetLastError();
    return result;
  }
  platform::UniqueFileHandle reader(read_end);
  platform::UniqueFileHandle writer(write_end);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = options.include_standard_error ? write_end : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  BOOL started;
  {
    ScopedEnvironment environment(options.environment);
    started = CreateProcessW(
        application.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
        working_directory.empty() ? nullptr : working_directory.c_str(), &startup, &process);
  }
  writer.Reset();
  if (!started) {
    ADD_FAILURE() << "CreateProcessW " << argv[0] << ": " << GetLastError();
    return result;
  }
  platform::UniqueObjectHandle process_handle(process.hProcess);
  platform::UniqueObjectHandle thread_handle(process.hThread);

  // The pipe is drained on a thread of its own, so that the wait below can keep its time limit.
  std::thread drain([&] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
      result.output.append(buffer, n);
    }
  });
  const DWORD waited =
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.timeout_ms));
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    ADD_FAILURE() << argv[0] << " did not finish within the time limit";
  }
  drain.join();
  // The C runtime writes text-mode output with CR LF; tests compare lines as on Linux.
  std::string lines;
  for (size_t i = 0; i < result.output.size(); ++i) {
    if (result.output[i] == '\r' && i + 1 < result.output.size() && result.output[i + 1] == '\n') {
      continue;
    }
    lines.push_back(result.output[i]);
  }
  result.output = std::move(lines);
  DWORD exit_code = 0;
  if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &exit_code)) {
    result.exit_code = static_cast<int>(exit_code);
  }
  return result;
}

}  // namespace vornix::testing
