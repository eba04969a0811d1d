// The Windows bootstrap starts program images.

#include "platform/program_form.h"

namespace vornix::platform {

ProgramForm NativeProgramForm() { return ProgramForm::kWindowsImage; }

}  // namespace vornix::platform
