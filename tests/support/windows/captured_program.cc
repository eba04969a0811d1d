/*
 * Runs a program with its standard output, and on request its standard error, sent into a pipe,
 * and returns the text and the exit code. The environment of the test program itself is changed
 * just around the start, because the child takes its copy from there. A second thread then reads
 * the pipe while the caller's thread waits for the process, and the output is touched again only
 * after that thread is joined. Problems on the way are reported as test failures, and the result
 * is returned as far as it was filled.
 */
#include "support/captured_program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/environment.h"
#include "platform/unique_handle.h"
#include "platform/windows/wide.h"
#include "support/windows/command_line.h"

namespace vornix::testing {
namespace {

// Sets the given variables for the child and puts the old values back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      std::string old;
      // An empty optional marks a variable that was not set, so that the destructor removes it
      // rather than leaving it set to an empty value.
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
  // CreatePipe made both ends inheritable, but the child needs only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // This flag makes the child use all three handles, so the streams that are not captured get this
  // process's own.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = options.include_standard_error ? write_end : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  BOOL started;
  {
    ScopedEnvironment environment(options.environment);
    // Handle inheritance must be on for the write end to reach the child, and the null environment
    // block gives it this process's variables as they are now. The command line is passed as a
    // writable buffer, which CreateProcessW requires.
    started = CreateProcessW(
        application.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
        working_directory.empty() ? nullptr : working_directory.c_str(), &startup, &process);
  }
  // The child has its own copy of the write end by now. If this one stayed open, ReadFile would
  // never see the end of the pipe and drain.join() would hang.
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
    // ReadFile fails once the last write handle is closed, which is the normal way out of this
    // loop.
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
  // Drops a CR only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc". Working on the whole output
  // also catches a pair that was split between two reads.
  for (size_t i = 0; i < result.output.size(); ++i) {
    if (result.output[i] == '\r' && i + 1 < result.output.size() && result.output[i + 1] == '\n') {
      continue;
    }
    lines.push_back(result.output[i]);
  }
  result.output = std::move(lines);
  DWORD exit_code = 0;
  // After a timeout the exit code keeps its initial value, so the 1 given to TerminateProcess is
  // not taken for the program's own.
  if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &exit_code)) {
    result.exit_code = static_cast<int>(exit_code);
  }
  return result;
}

}  // namespace vornix::testing
