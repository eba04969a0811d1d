#ifndef VORNIX_TOOLS_DOCTOR_REPORT_H_
#define VORNIX_TOOLS_DOCTOR_REPORT_H_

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
  std::string path;              // the lock file; empty when the object directory is refused
  LockStatus status = LockStatus::kUnavailable;
  unsigned waited_ms = 0;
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
  DecisionReport decision;
  std::vector<SharedWriter> shared_writers;
};

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_REPORT_H_
