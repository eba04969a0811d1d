#include "launcher_check.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/refusal.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "platform/executable.h"
#include "platform/file.h"
#include "publisher/program_form.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

// Enough of the head to tell an ELF program from the other forms.
constexpr size_t kFormHeadBytes = 4;

// The first bytes of a regular file (a link followed, as a start follows it); false for anything
// else and for a file this user may not read.
bool ReadHead(const std::string& path, std::array<uint8_t, kFormHeadBytes>& head, size_t& size) {
  const std::filesystem::path file = FileSystemPath(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return false;
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  if (in.bad()) return false;
  size = static_cast<size_t>(in.gcount());
  return true;
}

}  // namespace

bool LauncherWouldNotStart(const std::string& directory, std::string& reason, std::string& advice) {
  const std::string launcher = JoinPath(directory, kLauncherFile);
  if (!platform::PathExists(launcher)) return false;
  std::array<uint8_t, kFormHeadBytes> head{};
  size_t size = 0;
  const bool read = ReadHead(launcher, head, size);
  const platform::ProgramForm form =
      read ? platform::ProgramFormOf(head.data(), size) : platform::NativeProgramForm();
  if (read && form == platform::ProgramForm::kNeither) {
    reason = launcher +
             ": neither a Windows program image (MZ) nor a #! script or ELF program, so no "
             "platform's bootstrap will start it";
    advice =
        "Ship a program image for a Windows version, or an ELF program or #! script (mode "
        "0755) for a Linux version, or the bootstrap rolls back from this version.";
    return true;
  }
  // A version for the other platform is judged by its form alone: the Windows bootstrap starts
  // any MZ image, and a Linux launcher's mode is given where the version is unpacked.
  if (form != platform::NativeProgramForm()) return false;
  RefusalListener refusals;
  if (platform::CanExecute(launcher, directory)) return false;
  reason = refusals.Joined(launcher + ": cannot be started");
  advice =
      form == platform::ProgramForm::kLinuxProgram
          ? "The manifest cannot carry file modes: ship launcher.exe executable (mode 0755) and "
            "runnable, or the bootstrap rolls back from this version."
          : "Ship launcher.exe as a program image this user can start, or the bootstrap rolls "
            "back from this version.";
  return true;
}

}  // namespace vornix::publish
