// Telling a launcher program's system from its first bytes; which form the running system starts
// is each backend's program_form.cc.

#include "publisher/program_form.h"

namespace vornix::platform {

ProgramForm ProgramFormOf(const uint8_t* head, size_t size) {
  if (size >= 2 && head[0] == 'M' && head[1] == 'Z') return ProgramForm::kWindowsImage;
  if (size >= 2 && head[0] == '#' && head[1] == '!') return ProgramForm::kLinuxProgram;
  if (size >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    return ProgramForm::kLinuxProgram;
  }
  return ProgramForm::kNeither;
}

}  // namespace vornix::platform
