// The programs the Windows bootstrap starts are program images.

#include "platform/program_form.h"

namespace vornix::platform {

ProgramForm NativeProgramForm() { return ProgramForm::kWindowsImage; }

}  // namespace vornix::platform
