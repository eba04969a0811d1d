#ifndef VORNIX_PLATFORM_REFUSAL_REASON_H_
#define VORNIX_PLATFORM_REFUSAL_REASON_H_

// Why the system refused a call of this layer, as a value: a backend names the reason and what it
// is about, and RefusalText is the one place that words it, so that both backends say one thing in
// the same words, and the doctor's catalogue of texts is held against these words by a test.

#include <cstdint>
#include <string>

namespace vornix::platform {

enum class RefusalReason {
  // About a file, "<path>: ...".
  kMissing,
  kSymbolicLink,
  kNotRegularFile,
  kUnreadable,
  kCannotBeExamined,
  kNotWtf8,
  kNotExecutable,
  kNotProgramImage,
  kCannotOpenAsProgram,
  // About a directory to be made, "<path> ...".
  kNotADirectory,
  kCannotBeMade,
  // About a named object.
  kObjectNameNotLocal,
  // About a lock that another process holds; number is the time waited in milliseconds.
  kLockHeld,
  // The last reason, so that a check can go through them all: move it along with a new one.
  kLast = kLockHeld,
};

struct Refusal {
  RefusalReason reason;
  std::string subject;  // the path or name the reason is about
  uint64_t number = 0;  // the count the reason names, where it names one
};

// The refusal in the words every tool prints ("/x/launcher.exe: missing").
std::string RefusalText(const Refusal& refusal);

// Reports the refusal (see Refuse in base/refusal.h); its text is built only when it is wanted.
void RefuseFor(RefusalReason reason, const std::string& subject, uint64_t number = 0);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_REFUSAL_REASON_H_
