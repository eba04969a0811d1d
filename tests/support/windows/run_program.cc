#include "support/run_program.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <mutex>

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

}  // namespace vornix::testing
