// The main of every test binary: a child mode when asked for one, else the tests with an object
// directory of the run's own.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  int exit_code = 0;
  if (vornix::testing::MaybeRunChildMode(argc, argv, exit_code)) return exit_code;

  // Every run gets a private object directory, so that tests never touch the machine's real one
  // and parallel runs cannot meet. Child processes inherit it. (Windows keeps its named objects
  // in the session's Local\ namespace and never reads it.)
  std::string runtime = vornix::testing::MakeUniqueDirectory("vornix-test-runtime-");
  if (runtime.empty()) return 1;
  vornix::platform::WriteEnvironmentVariable("XDG_RUNTIME_DIR", runtime);

  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code error;
  std::filesystem::remove_all(runtime, error);
  if (error) std::fprintf(stderr, "could not remove %s\n", runtime.c_str());
  return result;
}
