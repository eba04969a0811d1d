// The Windows form of the stand-in for a version's launcher.exe (the Linux form beside it says
// the record and the steps in full; the two agree on every key and step they share).
//
// On every start it first appends one record to launcher-record.txt in its own directory,
// written with one WriteFile and flushed before anything else happens:
//
//   pid=<process id>
//   start_ns=<QueryPerformanceCounter at the top of wmain, in nanoseconds>
//   cmdline=<GetCommandLineW, exactly as the system passed it>
//   argc=<count>
//   argv.<i>=<argument i, as CommandLineToArgvW splits the command line>
//   cwd=<working directory>
//   event_set=<1 when VORNIX_LAUNCHER_EVENT is set, else 0>
//   event=<its value>                  only when set
//   inherited=<1 when the handle named in VORNIX_TEST_INHERITABLE_HANDLE is open here and is the
//              signalled event the test made inheritable, else 0>   only when that variable is set
//   end
//
// Descriptors, the session and signal masks are Linux forms and are not recorded here. The
// steps are those of the Linux form; "kill-self" ends the process with TerminateProcess and exit
// code 1 (Windows has no signals), and "hang" sleeps without end.
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launch/launcher_steps.h"
#include "platform/windows/wide.h"

namespace {

using vornix::platform::NarrowToWtf8;

constexpr UINT kKilledExitCode = 1;

std::wstring OwnDirectory() {
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return L".";
  std::wstring path(buffer.data(), n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

bool Variable(const wchar_t* name, std::wstring& value) {
  std::vector<wchar_t> buffer(32768);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  value.assign(buffer.data(), n < buffer.size() ? n : 0);
  return true;
}

// Whether the handle value the test passed is open in this process and is the inheritable,
// signalled event the test made: a handle that was not inherited is not open, or is something
// else that does not report signalled at once.
bool HandleInherited(const std::wstring& text) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(text)));
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0 &&
         WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

std::string MakeRecord(long long start_ns) {
  std::ostringstream record;
  record << "pid=" << GetCurrentProcessId() << "\n";
  record << "start_ns=" << start_ns << "\n";
  const wchar_t* command_line = GetCommandLineW();
  record << "cmdline=" << NarrowToWtf8(command_line) << "\n";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(command_line, &argc);
  record << "argc=" << (argv != nullptr ? argc : 0) << "\n";
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    record << "argv." << i << "=" << NarrowToWtf8(argv[i]) << "\n";
  }
  if (argv != nullptr) LocalFree(argv);
  std::vector<wchar_t> cwd(32768);
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  record << "cwd=" << NarrowToWtf8(cwd.data(), n < cwd.size() ? n : 0) << "\n";
  std::wstring event;
  const bool event_set = Variable(L"VORNIX_LAUNCHER_EVENT", event);
  record << "event_set=" << (event_set ? 1 : 0) << "\n";
  if (event_set) record << "event=" << NarrowToWtf8(event) << "\n";
  std::wstring inheritable;
  if (Variable(L"VORNIX_TEST_INHERITABLE_HANDLE", inheritable)) {
    record << "inherited=" << (HandleInherited(inheritable) ? 1 : 0) << "\n";
  }
  record << "end\n";
  return record.str();
}

void AppendRecord(const std::wstring& directory, const std::string& record) {
  HANDLE file = CreateFileW((directory + L"\\launcher-record.txt").c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) != 0 &&
      written == record.size()) {
    FlushFileBuffers(file);
  }
  CloseHandle(file);
}

std::vector<std::string> Steps(const std::wstring& directory) {
  std::ifstream file(std::filesystem::path(directory + L"\\behaviour.txt"));
  if (!file) return {"signal", "sleep-ms 3000"};
  std::vector<std::string> steps;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) steps.push_back(line);
  }
  return steps;
}

long long NowNs() {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<long long>(counter.QuadPart / frequency.QuadPart * 1000000000LL +
                                counter.QuadPart % frequency.QuadPart * 1000000000LL /
                                    frequency.QuadPart);
}

}  // namespace

int wmain() {
  long long start_ns = NowNs();
  std::wstring directory = OwnDirectory();
  AppendRecord(directory, MakeRecord(start_ns));

  vornix::testing::LauncherSystem system;
  system.sleep_ms = [](long ms) { Sleep(static_cast<DWORD>(ms)); };
  system.file_exists = [&](const std::string& name) {
    std::wstring wide;
    return vornix::platform::WidenWtf8(name, wide) &&
           GetFileAttributesW((directory + L"\\" + wide).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  system.kill_self = [] { TerminateProcess(GetCurrentProcess(), kKilledExitCode); };
  system.hang = [] {
    for (;;) Sleep(INFINITE);
  };
  return vornix::testing::RunLauncherSteps(Steps(directory), system);
}
