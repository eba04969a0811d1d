#ifndef VORNIX_TESTS_SUPPORT_RUN_PROGRAM_H_
#define VORNIX_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace vornix::testing {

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

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_RUN_PROGRAM_H_
