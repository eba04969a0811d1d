#ifndef VORNIX_TESTS_SUPPORT_CAPTURED_PROGRAM_H_
#define VORNIX_TESTS_SUPPORT_CAPTURED_PROGRAM_H_

#include <map>
#include <string>
#include <vector>

namespace vornix::testing {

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

#endif  // VORNIX_TESTS_SUPPORT_CAPTURED_PROGRAM_H_
