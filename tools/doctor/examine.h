#ifndef VORNIX_TOOLS_DOCTOR_EXAMINE_H_
#define VORNIX_TOOLS_DOCTOR_EXAMINE_H_

// The doctor's examination of an install: the library's own checks run without writing anything,
// gathered into a report of what the bootstrap would do.

#include <optional>
#include <string>
#include <vector>

#include "fs/file_io.h"
#include "report.h"

namespace vornix::doctor {

inline constexpr unsigned kDoctorLockWaitMs = 500;

struct ExamineOptions {
  std::string root;                    // the install root exactly as the bootstrap would see it
  std::optional<ByteBuffer> key_blob;  // signatures are checked with the embedded key when unset
  std::string key_description;         // how the report names the key
  std::string key_fingerprint;         // of the key signatures are checked with
  // The root key that trust statements are checked with: the embedded RCDATA 102 when unset, and
  // none when the doctor has none (then, like such a bootstrap, it ignores any statement).
  std::optional<ByteBuffer> root_key_blob;
  // The arguments the bootstrap would be started with (after its own name), judged by its rule;
  // unset when none were given to judge.
  std::optional<std::vector<std::string>> bootstrap_arguments;
  bool show_progress = false;  // a progress line on standard error while hashing
};

// The bootstrap's file name in an install root, with the system's executable suffix.
std::string BootstrapFileName();

// Examines the install with the library's own checks and says what the bootstrap would do.
// It reads the install and never writes, renames or removes anything in it; the only files it
// may create are the state lock in the user's object directory, as every bootstrap does, and a
// launch event there that it removes at once.
Report ExamineInstall(const ExamineOptions& options);

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_EXAMINE_H_
