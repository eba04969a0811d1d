#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/child_mode.h"

int main(int argc, char** argv) {
  int exit_code = 0;
  if (vornix::testing::MaybeRunChildMode(argc, argv, exit_code)) return exit_code;

  // Every run gets a private object directory, so that tests never touch the machine's real one
  // and parallel runs cannot meet. Child processes inherit it.
  std::string runtime = "/tmp/vornix-test-runtime-XXXXXX";
  if (mkdtemp(runtime.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::string cleanup = "rm -rf '" + runtime + "'";
  if (std::system(cleanup.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", runtime.c_str());
  return result;
}
