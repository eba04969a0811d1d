#ifndef VORNIX_PUBLISHER_PROGRAM_FORM_H_
#define VORNIX_PUBLISHER_PROGRAM_FORM_H_

// Which system a launcher program is for, from its first bytes: the publisher's tool refuses a
// version whose launcher the players' bootstrap could not start.

#include <cstddef>
#include <cstdint>

namespace vornix::platform {

// The two forms a launcher.exe can take, one for each platform's bootstrap.
enum class ProgramForm {
  kWindowsImage,  // begins with "MZ": CreateProcessW starts it
  kLinuxProgram,  // an ELF program ("\x7f" "ELF") or a #! script: the kernel starts it
  kNeither,
};

// The form of a program file from its first bytes (at least four are needed for an ELF).
ProgramForm ProgramFormOf(const uint8_t* head, size_t size);

// The form of the programs this system starts: kWindowsImage on Windows, kLinuxProgram on Linux.
ProgramForm NativeProgramForm();

}  // namespace vornix::platform

#endif  // VORNIX_PUBLISHER_PROGRAM_FORM_H_
