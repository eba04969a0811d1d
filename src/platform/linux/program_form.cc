/*
 * Reports the Linux program form as the native one.
 */
#include "platform/program_form.h"

namespace vornix::platform {

ProgramForm NativeProgramForm() { return ProgramForm::kLinuxProgram; }

}  // namespace vornix::platform
