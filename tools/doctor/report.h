#ifndef VORNIX_TOOLS_DOCTOR_REPORT_H_
#define VORNIX_TOOLS_DOCTOR_REPORT_H_

// What the doctor found: facts, verdicts and the plan's sentences, which the examination fills in
// and the renderers lay out as text or JSON without judging anything again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/trust.h"
#include "state/state_record.h"

#include "shared_writers.h"

namespace vornix::doctor {

// The outcome of one check of the library, with the reasons it gave when it refused.
struct Verdict {
  bool passed = false;
  std::vector<std::string> reasons;  // most specific first; empty when the check passed
  std::vector<std::string> doubts;   // why a check that passed may still fail; mostly empty
};

enum class LockStatus {
  kTaken,          // the doctor held the state lock while it read the state files
  kHeldElsewhere,  // another process held it throughout the doctor's short wait
  kUnavailable,    // the lock cannot be made at all (object directory refused, ...)
};

struct LockReport {
  std::string name;              // ObjectName("state", root)
  bool is_file = true;           // a lock file (Linux), else the kernel's named mutex (Windows)
  std::string object_directory;  // empty when it is refused, and for a named mutex
  // The places the choice of the object directory passed over, and why (a runtime directory or a
  // home that is not safe); when none is left, the reason the lock cannot be made says so too.
  std::vector<std::string> passed_over;
  std::string path;  // the lock file; empty when the object directory is refused
  LockStatus status = LockStatus::kUnavailable;
  unsigned waited_ms = 0;
  // The lock's gate was held by a waiter that does not go on while the lock itself was free.
  bool gate_held_by_waiter = false;
  std::vector<std::string> reasons;
};

struct StateFileReport {
  std::string name;  // "state.txt" or "state.bak"
  std::string path;
  Verdict verdict;
  std::optional<StateRecord> record;  // set when accepted
};

// What recovery would do; examined only when state.txt is refused.
struct RecoveryReport {
  Verdict baseline;                   // refused when a baseline file is missing
  std::optional<StateRecord> record;  // the record recovery would save to state.txt
  uint64_t highest_signed_version = 1;
};

struct VersionReport {
  std::string role;  // "current" or "previous"
  uint64_t sequence = 0;
  std::string directory;
  Verdict verdict;
  // With a root key in use: the key that signed a version that passes, and its cap.
  std::optional<ManifestSigner> signer;
};

// Whether the saves the bootstrap may have to make would succeed, judged without writing.
struct SaveReport {
  Verdict recovery;  // the save of a recovered record, over a refused state.txt
  Verdict rollback;  // the save of a rollback, over a state.txt that reads as good
};

// The key the bootstrap beside the doctor trusts, read from its file: it never says so itself.
struct BootstrapKeyReport {
  std::string path;         // <root>/vornix-bootstrap, with the system's executable suffix
  std::string fingerprint;  // empty when no key could be found in it
  bool same_as_doctor = false;
  bool development = false;
  std::vector<std::string> reasons;  // why no fingerprint could be read
};

// The command line the bootstrap would get, judged by its own rule.
struct ArgumentsReport {
  bool given = false;  // whether the doctor was given one to judge
  std::vector<std::string> arguments;
  bool accepted = true;
  bool resume = false;
  std::vector<std::string> reasons;  // why the bootstrap refuses it; empty when accepted
};

// Why a version that the record holds as bad may have been marked so: whether it passes its check
// now (then a start failed: its launcher, or the hand-off) or not (then a file of it is damaged).
struct BadVersionReport {
  uint64_t sequence = 0;
  std::string directory;
  Verdict verdict;   // the check of the version as it is now
  Verdict launcher;  // whether its launcher can be started now; examined when it passes
  std::string explanation;
};

enum class Plan {
  kLaunchCurrent,      // the current version passes
  kRollBack,           // it does not, the previous version does
  kLaunchBaseline,     // it does not while the trust statement is broken: the baseline, unsaved
  kNoRunnableVersion,  // neither passes, or there is no previous version
  kNoState,            // state.txt refused and recovery cannot run
  kNoLock,             // the state lock cannot be made
  kSaveFails,          // the recovery or the rollback would have to save, and the save fails
};

// One start of a launcher as the bootstrap would make it.
struct LaunchReport {
  uint64_t sequence = 0;
  std::string launcher_path;
  std::string working_directory;
  std::vector<std::string> argv;         // started without an argument
  std::vector<std::string> resume_argv;  // started with --resume or vornixgame://resume
  // Exactly as the system receives them where a program gets one command line (Windows); empty
  // where it gets its argv as separate strings (Linux).
  std::string command_line;
  std::string resume_command_line;
  Verdict launcher;  // whether the launcher file can be started
  // Who other than this user and root can write into the launcher itself: what they write after
  // the check runs, however it is started. Nobody on Windows, where the handle that hashed it
  // keeps it from being written until the start.
  std::vector<std::string> file_writers;
  // Whether someone else can change the launcher or a directory on the way to it, so that the
  // bootstrap starts the checked file from its open descriptor rather than by path (a #! script
  // then sees /dev/fd/3 as $0). Never on Windows, where the open handle keeps the file as it is.
  bool from_descriptor = false;
};

struct DecisionReport {
  Plan plan = Plan::kNoState;
  std::optional<LaunchReport> first;
  // The second attempt, examined when the first launcher cannot be started: the bootstrap then
  // re-reads state.txt and rolls back once more when a verified previous version is recorded.
  std::optional<LaunchReport> second;
  bool hands_off = false;                // once the bootstrap has the state lock
  int exit_code = 1;                     // 1 also while another process holds the lock
  std::vector<std::string> explanation;  // plain sentences, in the order the bootstrap acts
};

struct Report {
  std::string root;
  ArgumentsReport arguments;
  std::string key;  // "the embedded key" or the file given with --public-key
  std::string key_fingerprint;
  bool key_is_development = false;
  BootstrapKeyReport bootstrap_key;
  // Set only when a root key is in use, so a doctor without one reports as it always did. Its
  // key pointers are those of the ExamineOptions, which must outlive the report.
  std::optional<TrustPolicy> trust;
  LockReport lock;
  StateFileReport state_txt;
  StateFileReport state_bak;
  std::optional<RecoveryReport> recovery;
  SaveReport saves;
  // Whether a hand-off can make its launch event, checked by making and removing one. When it
  // cannot, every hand-off fails whatever the version, and remedy says what to free.
  Verdict launch_event;
  std::string launch_event_remedy;
  std::optional<StateRecord> record;  // the record the bootstrap would work with
  std::string record_source;          // "state.txt" or "recovery"
  std::vector<VersionReport> versions;
  // Set when the record names a bad version.
  std::optional<BadVersionReport> bad;
  DecisionReport decision;
  std::vector<SharedWriter> shared_writers;
};

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_REPORT_H_
