// The Windows forms of process_forms.h.

#include "support/process_forms.h"

#include <windows.h>

#include "fs/path.h"
#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace vornix::testing {

// A timeout of 0 only polls. A failed wait gives false, just as a timeout does.
bool AwaitProcessEnd(const platform::ProcessInformation& process, int timeout_ms) {
  return WaitForSingleObject(process.handle.get(), static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
}

bool ThreadHeldAsThePlatformDoes(const platform::ProcessInformation& process) {
  return process.thread.valid();
}

// The file exists, so a start fails on its content and not on a missing path.
std::string WriteUnrunnableFile(const std::string& directory) {
  const std::string path = JoinPath(directory, "plain.exe");
  WriteFileOrDie(path, "not a program image");
  return path;
}

// A bare name without a directory.
std::string ProgramOnlyASearchFinds() { return "cmd.exe"; }

}  // namespace vornix::testing
