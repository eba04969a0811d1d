// The Windows form of process_environment.h, which has nothing to mend.

#include "platform/process_environment.h"

namespace vornix::platform {

// Nothing to mend on Windows: a GUI-subsystem image starts without standard handles and no file
// it opens can stand in for one, there are no signals that end a process in place of a failed
// call, and the entry has already made the error mode silent and the DLL search System32 alone.
bool HardenProcess() { return true; }

bool HoldClosedStandardDescriptors() { return true; }

}  // namespace vornix::platform
