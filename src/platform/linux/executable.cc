// Whether a program would start here, judged as the kernel would (its head, an ELF machine this
// system runs, #! interpreters): the ELF fields, /proc/self/exe and O_PATH make it Linux's own.
#include "platform/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/refusal.h"
#include "platform/posix/open.h"
#include "platform/posix/signal_retry.h"
#include "platform/refusal_reason.h"

namespace vornix::platform {
namespace {

// The kernel chooses a program's format from its first 256 bytes, and a #! line must fit in
// them; it follows at most four interpreters, one behind the other.
constexpr size_t kHeadBytes = 256;
constexpr int kMaxInterpreters = 4;

// The ELF identification and machine fields: bytes 4 (class), 5 (byte order) and 16 to 19
// (type, machine), as far as a start depends on them.
constexpr size_t kElfFieldsBytes = 20;
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint16_t kMachineI386 = 3;
constexpr uint16_t kMachineX86_64 = 62;

struct Head {
  std::array<uint8_t, kHeadBytes> bytes{};
  size_t size = 0;
};

// The first bytes of the file, as the kernel reads them; false when the file cannot be read.
bool ReadHead(const std::string& path, Head& head) {
  UniqueFd fd = OpenWithFlags(path, O_RDONLY | O_NONBLOCK, 0);
  if (!fd.valid()) return false;
  while (head.size < kHeadBytes) {
    const ssize_t count = RetryAfterSignal(
        [&] { return read(fd.get(), head.bytes.data() + head.size, kHeadBytes - head.size); });
    if (count < 0) return false;
    if (count == 0) break;
    head.size += static_cast<size_t>(count);
  }
  return true;
}

bool IsElf(const Head& head) {
  return head.size >= 4 && head.bytes[0] == 0x7f && head.bytes[1] == 'E' && head.bytes[2] == 'L' &&
         head.bytes[3] == 'F';
}

uint16_t ElfMachine(const Head& head) {
  const bool big_endian = head.bytes[5] == 2;
  return big_endian ? static_cast<uint16_t>(head.bytes[18] << 8 | head.bytes[19])
                    : static_cast<uint16_t>(head.bytes[19] << 8 | head.bytes[18]);
}

// Whether the kernel that runs this program runs an ELF with these fields: the class, byte order
// and machine of this very program, or a 32-bit x86 program beside a 64-bit x86 one.
bool RunsHere(const Head& program, std::string& why) {
  if (program.size < kElfFieldsBytes) {
    why = "a truncated ELF header";
    return false;
  }
  Head own;
  if (!ReadHead("/proc/self/exe", own) || !IsElf(own) || own.size < kElfFieldsBytes) {
    return true;  // nothing to compare with: leave the judgement to the start itself
  }
  const uint16_t machine = ElfMachine(program);
  const uint16_t own_machine = ElfMachine(own);
  const bool same = program.bytes[4] == own.bytes[4] && program.bytes[5] == own.bytes[5] &&
                    machine == own_machine;
  const bool compat = own.bytes[4] == kElfClass64 && own_machine == kMachineX86_64 &&
                      program.bytes[4] == kElfClass32 && machine == kMachineI386;
  if (same || compat) return true;
  why = "an ELF program for another machine (class " + std::to_string(program.bytes[4]) +
        ", machine " + std::to_string(machine) + "; this system runs class " +
        std::to_string(own.bytes[4]) + ", machine " + std::to_string(own_machine) + ")";
  return false;
}

bool CanExecuteFrom(const std::string& path, const std::string& working_directory, int depth);

// A #! line: the kernel takes the interpreter up to the first blank, tab or line end and runs it
// with the script's path; a carriage return is part of the name, not a line end.
bool CanRunScript(const std::string& path, const Head& head, const std::string& working_directory,
                  int depth) {
  size_t end = 2;
  while (end < head.size && head.bytes[end] != '\n') ++end;
  const bool line_ended = end < head.size;
  size_t begin = 2;
  while (begin < end && (head.bytes[begin] == ' ' || head.bytes[begin] == '\t')) ++begin;
  size_t name_end = begin;
  while (name_end < end && head.bytes[name_end] != ' ' && head.bytes[name_end] != '\t' &&
         head.bytes[name_end] != '\0') {
    ++name_end;
  }
  if (name_end == begin) {
    Refuse([&] { return path + ": its #! line names no interpreter"; });
    return false;
  }
  if (!line_ended && name_end == end) {
    Refuse([&] { return path + ": its #! line is longer than the kernel reads"; });
    return false;
  }
  if (depth >= kMaxInterpreters) {
    Refuse([&] { return path + ": too many #! interpreters, one behind the other"; });
    return false;
  }
  std::string interpreter(head.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                          head.bytes.begin() + static_cast<std::ptrdiff_t>(name_end));
  // A relative name is looked up from the working directory the program is started in.
  if (interpreter[0] != '/') interpreter = working_directory + "/" + interpreter;
  struct stat info;
  if (interpreter.back() == '\r' && stat(interpreter.c_str(), &info) != 0) {
    Refuse([&] {
      return path +
             ": its #! line ends in a carriage return (Windows line ends), so the kernel "
             "looks for an interpreter named \"" +
             interpreter + "\", which does not exist";
    });
    return false;
  }
  if (!CanExecuteFrom(interpreter, working_directory, depth + 1)) {
    Refuse([&] { return path + ": its #! interpreter " + interpreter + " cannot be started"; });
    return false;
  }
  return true;
}

bool CanExecuteFrom(const std::string& path, const std::string& working_directory, int depth) {
  // stat, not lstat: posix_spawn follows a symbolic link to the program, so this does too.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    RefuseFor(missing ? RefusalReason::kMissing : RefusalReason::kCannotBeExamined, path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    RefuseFor(RefusalReason::kNotRegularFile, path);
    return false;
  }
  // The effective ids decide whether execve succeeds, as they would for the bootstrap.
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    RefuseFor(RefusalReason::kNotExecutable, path);
    return false;
  }
  // The kernel reads the head of a file it may not let this user read; what cannot be read here
  // is left to the start itself.
  Head head;
  if (!ReadHead(path, head)) return true;
  if (head.size >= 2 && head.bytes[0] == '#' && head.bytes[1] == '!') {
    return CanRunScript(path, head, working_directory, depth);
  }
  if (IsElf(head)) {
    std::string why;
    if (RunsHere(head, why)) return true;
    Refuse([&] { return path + ": " + why + ", so the kernel will not run it"; });
    return false;
  }
  Refuse([&] {
    return path + ": neither a #! script nor an ELF program, so the kernel will not run it";
  });
  return false;
}

}  // namespace

bool CanExecute(const std::string& path, const std::string& working_directory) {
  return CanExecuteFrom(path, working_directory, 0);
}

bool OpenExecutable(const std::string& path, UniqueFd& fd) {
  UniqueFd opened = OpenWithFlags(path, O_RDONLY | O_NONBLOCK, 0);
  // A program that may be run but not read (mode 0111) starts from an O_PATH descriptor, as it
  // would by path; only a script needs to be read, and its interpreter could not read it anyway.
  if (!opened.valid() && errno == EACCES) opened = OpenWithFlags(path, O_PATH, 0);
  struct stat info;
  if (!opened.valid() || fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    RefuseFor(RefusalReason::kCannotOpenAsProgram, path);
    return false;
  }
  fd = std::move(opened);
  return true;
}

}  // namespace vornix::platform
