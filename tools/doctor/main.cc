/*
 * Passes the program's arguments to the doctor inside the tools' shared runner and returns its
 * result.
 */
#include "platform/arguments.h"
#include "run_doctor.h"
#include "tools/common/tool_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = vornix::platform::ProgramArguments(argc, argv);
  return vornix::tools::RunTool("vornix-doctor", [&] { return vornix::doctor::RunDoctor(args); });
}
