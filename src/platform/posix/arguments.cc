// The program's arguments as the system hands them to main: on a POSIX system they are the
// native path bytes already.
#include "platform/arguments.h"

namespace vornix::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vornix::platform
