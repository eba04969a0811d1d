#ifndef VORNIX_TESTS_SUPPORT_RUN_PROGRAM_H_
#define VORNIX_TESTS_SUPPORT_RUN_PROGRAM_H_

// How tests run programs, with one form per platform and every wait bounded.

#include <map>
#include <string>
#include <vector>

namespace vornix::testing {

// How tests run programs: started and waited for within a bound, or run to their end with their
// output captured. The forms of each system (posix_spawn, CreateProcessW) are in
// support/linux/run_program.cc and support/windows/run_program.cc.

struct ProgramResult {
  bool exited = false;  // false when it was killed by a signal or ran past the time limit
  bool timed_out = false;
  int exit_code = -1;
};

// Runs argv[0] with argv (no PATH search) in the test's environment and waits at most timeout_ms;
// a program still running then is killed. Its standard output and error go to the test's.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeout_ms);

// Starts argv[0] without waiting; returns its pid, or -1.
int StartProgram(const std::vector<std::string>& argv);
// Ends a started program at once, from outside (SIGKILL; TerminateProcess on Windows); it still
// has to be waited for.
void KillProgram(int pid);
// Waits at most timeout_ms for a started program; kills it when it runs longer.
ProgramResult WaitProgram(int pid, int timeout_ms);

struct CapturedResult {
  int exit_code = -1;  // -1 when it was killed or could not be started
  std::string output;  // standard output, and standard error when asked for
};

struct CaptureOptions {
  std::string working_directory;                   // the test's by default
  std::map<std::string, std::string> environment;  // set on top of the test's
  int timeout_ms = 60000;
  bool include_standard_error = false;  // else it goes to the test's
};

// Runs argv[0] (no PATH search) with its standard output captured; a program still running at
// the time limit is killed and the test fails.
CapturedResult RunCapturingOutput(const std::vector<std::string>& argv,
                                  const CaptureOptions& options = {});

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_RUN_PROGRAM_H_
