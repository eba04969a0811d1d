// vornix-folder-check FOLDER: whether anyone other than this user and root can change the players'
// install in FOLDER (its install root FOLDER/bin, the programs and the baseline in it, and every
// directory on the way there), by the rule with which vornix-doctor warns about an install. The
// players' install program runs it from the package before it writes anything.
#include <cstdio>
#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/arguments.h"
#include "shared_writers.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = vornix::platform::ProgramArguments(argc, argv);
  if (args.size() != 2 || args[1].empty() || args[1][0] != '/') {
    std::fputs("usage: vornix-folder-check ABSOLUTE_FOLDER\n", stderr);
    return 2;
  }
  const std::vector<vornix::doctor::SharedWriter> found =
      vornix::doctor::FindSharedWriters(vornix::JoinPath(args[1], "bin"));
  for (const vornix::doctor::SharedWriter& shared : found) {
    std::string writers;
    for (const std::string& writer : shared.writers) {
      writers += (writers.empty() ? "" : ", ") + writer;
    }
    std::printf("%s can be changed by %s\n", shared.path.c_str(), writers.c_str());
  }
  return found.empty() ? 0 : 1;
}
