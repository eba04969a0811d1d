// The words of the platform's refusal reasons, once for both backends: a reader who meets a text
// in a tool's output finds here every place that can give it by the reason's name.
#include "platform/refusal_reason.h"

#include "base/refusal.h"

namespace vornix::platform {

std::string RefusalText(const Refusal& refusal) {
  const std::string& subject = refusal.subject;
  switch (refusal.reason) {
    case RefusalReason::kMissing:
      return subject + ": missing";
    case RefusalReason::kSymbolicLink:
      return subject + ": a symbolic link";
    case RefusalReason::kNotRegularFile:
      return subject + ": not a regular file";
    case RefusalReason::kUnreadable:
      return subject + ": unreadable";
    case RefusalReason::kCannotBeExamined:
      return subject + ": cannot be examined";
    case RefusalReason::kNotWtf8:
      return subject + ": not WTF-8 text";
    case RefusalReason::kNotExecutable:
      return subject + ": not executable by this user";
    case RefusalReason::kNotProgramImage:
      return subject + ": not a program image this user can start";
    case RefusalReason::kCannotOpenAsProgram:
      return subject + ": cannot be opened as a program";
    case RefusalReason::kNotADirectory:
      return subject + " is not a directory";
    case RefusalReason::kCannotBeMade:
      return subject + " cannot be made";
    case RefusalReason::kObjectNameNotLocal:
      return "object name " + subject + " does not start with Local\\";
    case RefusalReason::kLockHeld:
      return "the lock is held by another process; gave up after " +
             std::to_string(refusal.number) + " ms";
  }
  return subject + ": refused";
}

void RefuseFor(RefusalReason reason, const std::string& subject, uint64_t number) {
  Refuse([&] { return RefusalText(Refusal{reason, subject, number}); });
}

}  // namespace vornix::platform
