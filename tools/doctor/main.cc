#include "platform/arguments.h"
#include "run_doctor.h"

int main(int argc, char** argv) {
  return vornix::doctor::RunDoctor(vornix::platform::ProgramArguments(argc, argv));
}
