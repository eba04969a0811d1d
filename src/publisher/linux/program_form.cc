// The programs Linux starts: ELF images and #! scripts. A port to another Unix gives its own
// answer in a folder of its own.

#include "publisher/program_form.h"

namespace vornix::platform {

ProgramForm NativeProgramForm() { return ProgramForm::kLinuxProgram; }

}  // namespace vornix::platform
