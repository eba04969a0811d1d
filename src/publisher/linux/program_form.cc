// The programs Linux starts: ELF images and #! scripts. Another POSIX system's program form would
// be a file beside this one.

#include "publisher/program_form.h"

namespace vornix::platform {

ProgramForm NativeProgramForm() { return ProgramForm::kLinuxProgram; }

}  // namespace vornix::platform
