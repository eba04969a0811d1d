#ifndef VORNIX_TESTS_SUPPORT_CHILD_MODE_H_
#define VORNIX_TESTS_SUPPORT_CHILD_MODE_H_

// Child modes: the test binary re-run as a child process that does one thing (hold a lock, die
// holding one), so that cross-process behaviour is tested with real processes and no helper program
// per case.

#include <string>
#include <vector>

namespace vornix::testing {

// A child mode is a function that the test binary runs instead of the tests when it is started
// as "<test binary> --child=<name> [args...]"; its result is the process's exit code. Tests use
// it to hold a lock in another process, to die while holding one, and so on.
using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildModeRegistration {
  ChildModeRegistration(const char* name, ChildMain main);
};

#define VORNIX_CHILD_MODE(name)                                                   \
  static int ChildMode_##name(const std::vector<std::string>& args);              \
  static ::vornix::testing::ChildModeRegistration child_mode_registration_##name( \
      #name, ChildMode_##name);                                                   \
  static int ChildMode_##name([[maybe_unused]] const std::vector<std::string>& args)

// Runs a registered child mode when argv asks for one; returns true and sets exit_code then.
bool MaybeRunChildMode(int argc, char** argv, int& exit_code);

// The argv that starts this test binary in the given child mode.
std::vector<std::string> ChildArgv(const std::string& name, const std::vector<std::string>& args);

// The path of the running test binary, and of the directory that holds every built program.
std::string SelfPath();
std::string BinDir();

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_CHILD_MODE_H_
