#include <string>
#include <vector>

#include "run_doctor.h"

int main(int argc, char** argv) {
  return vornix::doctor::RunDoctor(std::vector<std::string>(argv, argv + argc));
}
