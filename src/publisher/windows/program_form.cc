// The programs Windows starts: PE images, which begin with "MZ".

#include "publisher/program_form.h"

namespace vornix::platform {

ProgramForm NativeProgramForm() { return ProgramForm::kWindowsImage; }

}  // namespace vornix::platform
