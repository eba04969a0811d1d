#include "examine.h"

#include <chrono>
#include <thread>
#include <utility>

#include "app/entry.h"
#include "app/start_plan.h"
#include "base/refusal.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "launch/launch.h"
#include "manifest/key_fingerprint.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "manifest/version_check.h"
#include "platform/executable.h"
#include "platform/file_system_room.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/resource.h"
#include "platform/writers.h"
#include "progress_line.h"
#include "state/recovery.h"
#include "state/state_save.h"
#include "sync/object_name.h"
#include "sync/state_lock.h"

namespace vornix::doctor {
namespace {

// Far larger than any bootstrap program; its key is looked for in its bytes.
constexpr uint64_t kMaxBootstrapBytes = 256ull << 20;

// How long after a held gate with a free lock the doctor looks again before it takes the gate's
// holder for a waiter that does not go on.
constexpr unsigned kGateRecheckMs = 100;

// Versions whose listed files add up to less than this are hashed before anyone would wonder.
constexpr uint64_t kProgressLineBytes = 64ull << 20;

// The library's checks under the trust policy a bootstrap with the doctor's keys (or the keys
// given) would apply to this install.
class Checks {
 public:
  // The policy is loaded once and handed to each check, so they all judge by the same keys. The
  // root is held by reference: the options must outlive this object.
  Checks(const ExamineOptions& options, TrustPolicy policy)
      : root_(options.root), policy_(std::move(policy)) {}

  bool Verify(uint64_t sequence, ManifestSigner* signer = nullptr) const {
    return VerifyVersionWithPolicy(root_, sequence, policy_, signer);
  }
  uint64_t FindHighest() const { return FindHighestVerifiedVersionWithPolicy(root_, policy_); }
  bool Rebuild(StateRecord& record) const { return RebuildStateWithPolicy(root_, record, policy_); }
  bool LoadManifest(const std::string& directory, Manifest& manifest) const {
    return LoadTrustedManifest(policy_, JoinPath(directory, kManifestFile),
                               JoinPath(directory, kSignatureFile), manifest);
  }
  const TrustPolicy& policy() const { return policy_; }

 private:
  const std::string& root_;
  const TrustPolicy policy_;
};

// A root key given in the options replaces the embedded one, pointer and size together. The
// signing key has no such default here: without a given one, null and 0 are passed on, which the
// trust report reads as the embedded key.
TrustPolicy LoadPolicy(const ExamineOptions& options) {
  // Collected so that a broken statement's reasons reach the report.
  RefusalListener collector;
  size_t root_bytes = 0;
  const unsigned char* root_blob = EmbeddedRootKey(root_bytes);
  if (options.root_key_blob) {
    root_blob = options.root_key_blob->data();
    root_bytes = options.root_key_blob->size();
  }
  const unsigned char* signing_blob = options.key_blob ? options.key_blob->data() : nullptr;
  const size_t signing_bytes = options.key_blob ? options.key_blob->size() : 0;
  return LoadTrustPolicyWithKeys(options.root, signing_blob, signing_bytes, root_blob, root_bytes);
}

// Keeps a listener in scope while the check runs, so refusals reported meanwhile become the
// verdict's reasons. They are copied only when the check fails, and a failed verdict then has at
// least one reason to quote.
template <typename Check>
Verdict Judge(Check&& check) {
  RefusalListener collector;
  Verdict verdict;
  verdict.passed = check();
  if (!verdict.passed) {
    verdict.reasons = collector.reasons();
    if (verdict.reasons.empty()) verdict.reasons.push_back("refused without a reason");
  }
  return verdict;
}

// The fallback keeps front() from being called on an empty list, which would be undefined
// behaviour.
std::string FirstReason(const Verdict& verdict) {
  return verdict.reasons.empty() ? std::string("no reason given") : verdict.reasons.front();
}

// A save can be possible and still uncertain. The doubt is kept only beside a passed verdict,
// where DecidePlan repeats it as a caveat; after a failure the reasons already settle the matter.
Verdict JudgeSave(const std::string& root, bool with_rotation) {
  std::string doubt;
  Verdict verdict = Judge([&] { return StateSaveCanSucceed(root, with_rotation, &doubt); });
  if (verdict.passed && !doubt.empty()) verdict.doubts.push_back(doubt);
  return verdict;
}

// What a player can do about a launch event that cannot be made: the machine's object directory
// or kernel, not the version, refuses it.
std::string LaunchEventRemedy(const std::string& object_directory) {
  // Without a directory there is no file system to measure. The texts returned here are set
  // between a colon and a full stop by DecidePlan, so they end without a stop of their own.
  if (object_directory.empty()) {
    return "the system refuses new named objects in this session; end the programs that hold "
           "many of them, or sign out and in again";
  }
  platform::FileSystemRoom room;
  if (platform::QueryFileSystemRoom(object_directory, room)) {
    // Inodes come before bytes because a file system can run out of them while it still has space.
    // The count means something only when files_counted is set.
    if (room.files_counted && room.free_files == 0) {
      return "free inodes on the file system that holds " + object_directory +
             " (it has none left): delete files there or elsewhere on that file system";
    }
    // Less than one block counts as full: with 4096-byte blocks, 1000 free bytes cannot give a new
    // file its first block.
    if (room.free_bytes < room.block_bytes) {
      return "free space on the file system that holds " + object_directory + " (it is full)";
    }
  }
  return "make " + object_directory +
         " usable again for this user: remove what keeps new files from being made there";
}

LockReport ExamineLock(const std::string& root, std::optional<StateLock>& lock) {
  LockReport report;
  report.name = ObjectName("state", root);
  {
    RefusalListener collector;
    report.is_file = platform::NamedObjectsAreFiles();
    std::string directory;
    if (report.is_file && platform::ObjectDirectory(directory)) report.object_directory = directory;
    report.passed_over = platform::ObjectDirectoryPassedOver();
    std::string path;
    platform::NamedMutex probe;
    // The same open the lock makes; a failure here means no process can take the lock.
    if (!platform::ObjectPath(report.name, path) || !probe.Open(report.name)) {
      report.status = LockStatus::kUnavailable;
      report.reasons = collector.reasons();
      if (report.reasons.empty()) {
        report.reasons.push_back(report.is_file ? "the lock file cannot be opened"
                                                : "the mutex cannot be created or opened");
      }
      return report;
    }
    if (report.is_file) report.path = path;
  }
  // A waiter that holds the gate and does not go on (stopped, or stuck) while the lock is free
  // keeps a taker at the gate for its bounded wait, then the lock alone is waited for. Seen twice
  // a moment apart, it is no waiter passing through; the doctor then waits past the gate, as the
  // bootstrap does, rather than take the delay for a holder.
  platform::NamedMutex probe;
  platform::NamedMutex::Holders holders;
  if (probe.Open(report.name) && probe.Probe(holders) && holders.gate && !holders.lock) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kGateRecheckMs));
    report.gate_held_by_waiter = probe.Probe(holders) && holders.gate && !holders.lock;
  }
  RefusalListener collector;
  report.waited_ms = kDoctorLockWaitMs + (report.gate_held_by_waiter ? platform::kGateWaitMs : 0);
  lock.emplace("state", root, report.waited_ms);
  if (lock->IsHeld()) {
    report.status = LockStatus::kTaken;
  } else {
    report.status = LockStatus::kHeldElsewhere;
    report.reasons = collector.reasons();
  }
  return report;
}

template <typename Read>
StateFileReport ExamineStateFile(const std::string& name, const std::string& path, Read&& read) {
  // The read fills a local record that is copied out only after it passed. A set report.record
  // therefore means an accepted file, and nothing left by a refused read gets further.
  StateFileReport report;
  report.name = name;
  report.path = path;
  StateRecord record;
  report.verdict = Judge([&] { return read(record); });
  if (report.verdict.passed) report.record = record;
  return report;
}

// Adds half a mebibyte before the shift, which rounds to the nearest: 1.5 MiB is 1572864 bytes,
// plus 524288 makes 2097152, and that shifted by 20 gives 2 MiB.
std::string Mebibytes(uint64_t bytes) {
  return std::to_string((bytes + (1u << 19)) >> 20) + " MiB";
}

VersionReport ExamineVersion(const ExamineOptions& options, const Checks& checks,
                             const std::string& role, uint64_t sequence) {
  VersionReport report;
  report.role = role;
  report.sequence = sequence;
  report.directory = VersionDirectory(options.root, sequence);
  std::optional<ProgressLine> progress;
  // The manifest is loaded here only to add up the sizes for the progress line. If it does not
  // load, no line is shown and the verification below gives the verdict. The optional is declared
  // outside this block so that the line lasts through the hashing.
  if (options.show_progress && sequence != kBaselineSequence) {
    Manifest manifest;
    if (checks.LoadManifest(report.directory, manifest)) {
      uint64_t total = 0;
      for (const ManifestEntry& entry : manifest.entries) total += entry.size;
      if (total >= kProgressLineBytes) {
        progress.emplace("verifying version " + DecimalU64(sequence) + ": hashing " +
                         Mebibytes(total) + " in " + std::to_string(manifest.entries.size()) +
                         " files");
      }
    }
  }
  ManifestSigner signer;
  report.verdict = Judge([&] { return checks.Verify(sequence, &signer); });
  // A signer is recorded only for a passed version other than the baseline, and only with a root
  // key. ExplainTrust counts on this: it takes a set signer as proof that the version was
  // accepted.
  if (report.verdict.passed && sequence != kBaselineSequence &&
      checks.policy().root_blob != nullptr) {
    report.signer = signer;
  }
  return report;
}

LaunchReport ExamineLaunch(const std::string& root, uint64_t sequence) {
  LaunchReport report;
  report.sequence = sequence;
  report.working_directory = VersionDirectory(root, sequence);
  report.launcher_path = LauncherPath(root, sequence);
  for (bool resume : {false, true}) {
    std::vector<std::string>& argv = resume ? report.resume_argv : report.argv;
    argv = {report.launcher_path};
    for (const std::string& argument : LauncherArguments(resume)) argv.push_back(argument);
    (resume ? report.resume_command_line : report.command_line) =
        platform::ProcessCommandLine(report.launcher_path, LauncherArguments(resume));
  }
  report.launcher =
      Judge([&] { return platform::CanExecute(report.launcher_path, report.working_directory); });
  // The bootstrap's own test for the form of the start; what cannot be examined says descriptor.
  // Who can write into the launcher itself is the last entry it names: where the start keeps
  // the file from being written (Windows) it names nobody.
  std::vector<platform::PathWriters> on_path;
  report.from_descriptor =
      !platform::OtherWritersOnPath(report.launcher_path, on_path) || !on_path.empty();
  for (platform::PathWriters& entry : on_path) {
    if (entry.path == report.launcher_path) report.file_writers = std::move(entry.writers);
  }
  if (!report.launcher.passed) report.from_descriptor = false;
  return report;
}

std::string Sequence(uint64_t sequence) { return "version " + DecimalU64(sequence); }

// The text with ASCII letters folded to lower case and blanks and slashes cut from both ends:
// what a browser or a shortcut may have made of an accepted text.
std::string Loosened(std::string_view text) {
  std::string loose;
  for (char c : text) loose += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '/'; };
  while (!loose.empty() && trimmed(loose.back())) loose.pop_back();
  size_t start = 0;
  while (start < loose.size() && trimmed(loose[start])) ++start;
  return loose.substr(start);
}

ArgumentsReport ExamineArguments(const std::optional<std::vector<std::string>>& given) {
  ArgumentsReport report;
  if (!given) return report;
  report.given = true;
  report.arguments = *given;
  const std::vector<std::string_view> views(given->begin(), given->end());
  report.accepted = AcceptArguments(views, report.resume);
  if (report.accepted) return report;
  if (views.size() > 1) {
    report.reasons.push_back(
        "the bootstrap takes at most one argument, and this command line has " +
        std::to_string(views.size()));
    return report;
  }
  std::string reason = "\"" + report.arguments[0] + "\" is not an argument the bootstrap accepts";
  for (std::string_view accepted : kResumeArguments) {
    if (Loosened(views[0]) == Loosened(accepted)) {
      reason += ": it differs from \"" + std::string(accepted) +
                "\" only in letter case or in slashes or blanks at its ends, as a browser or a "
                "shortcut may add them, and the bootstrap compares byte for byte";
      break;
    }
  }
  report.reasons.push_back(std::move(reason));
  return report;
}

// Why the record holds its bad version: a version that fails its check now has a damaged or
// missing file, which the reason names; one that passes was marked bad for a start that failed.
BadVersionReport ExamineBad(const Report& report, const ExamineOptions& options,
                            const Checks& checks) {
  BadVersionReport bad;
  bad.sequence = report.record->bad;
  bad.directory = VersionDirectory(options.root, bad.sequence);
  bool examined = false;
  for (const VersionReport& version : report.versions) {
    if (version.sequence == bad.sequence) {
      bad.verdict = version.verdict;
      examined = true;
    }
  }
  if (!examined) bad.verdict = ExamineVersion(options, checks, "bad", bad.sequence).verdict;
  const std::string marked = "Version " + DecimalU64(bad.sequence) +
                             " is marked bad (bad=" + DecimalU64(bad.sequence) + "). ";
  if (!bad.verdict.passed) {
    bad.explanation = marked + "It fails verification now (" + FirstReason(bad.verdict) +
                      "), so a file of it is damaged or missing: a start that found it so rolled "
                      "back from it, or a recovery marked it bad while it was pending.";
    return bad;
  }
  const std::string launcher = LauncherPath(options.root, bad.sequence);
  bad.launcher = Judge([&] { return platform::CanExecute(launcher, bad.directory); });
  if (!bad.launcher.passed) {
    bad.explanation = marked + "It passes verification now, but its launcher cannot be started (" +
                      FirstReason(bad.launcher) +
                      "): a start handed off to it, that hand-off failed and the bootstrap rolled "
                      "back.";
    return bad;
  }
  bad.explanation =
      marked +
      "It passes verification now, so no file of it is damaged: a start handed off to it and its "
      "launcher failed (it ended with an exit code other than 0, or by a signal, before it "
      "signalled readiness) or the hand-off itself failed, and the bootstrap rolled back; or a "
      "recovery marked it bad while it was still pending, never confirmed.";
  return bad;
}

// Finds the signing key inside the installed bootstrap and compares it with the doctor's. On a
// refusal the report carries the path and reasons but no fingerprint from the file.
BootstrapKeyReport ExamineBootstrapKey(const std::string& root, const std::string& doctor_key,
                                       const std::string& root_key) {
  BootstrapKeyReport report;
  report.path = JoinPath(root, BootstrapFileName());
  RefusalListener collector;
  // Reasons from the library win; the fallback is used only when the collector heard nothing.
  auto refuse = [&](const std::string& fallback) {
    report.reasons = collector.reasons();
    if (report.reasons.empty()) report.reasons.push_back(fallback);
    return report;
  };
  ByteBuffer image;
  // The key comes either from the program resource, where the image must be the blob alone, or
  // from the whole file, which is read up to kMaxBootstrapBytes and searched.
  switch (platform::ReadProgramResource(report.path, platform::kResourceTypeRcdata,
                                        kPublicKeyResourceId, image)) {
    case platform::ProgramResourceResult::kRefused:
      return refuse(report.path + ": unreadable");
    case platform::ProgramResourceResult::kRead:
      // The bootstrap takes the resource as the key only when it is exactly one blob.
      if (image.size() != kPublicKeyBlobBytes) {
        return refuse(report.path + ": its RCDATA resource 101 is " + std::to_string(image.size()) +
                      " bytes, an RSA-2048 public key blob is " +
                      std::to_string(kPublicKeyBlobBytes));
      }
      break;
    case platform::ProgramResourceResult::kInWholeFile:
      if (!ReadWholeFile(report.path, image, kMaxBootstrapBytes)) {
        return refuse(report.path + ": unreadable");
      }
      break;
  }
  std::vector<std::string> fingerprints = KeyFingerprintsInImage(image);
  // A bootstrap built with a root key carries it beside its signing key.
  std::erase(fingerprints, root_key);
  // Exactly one fingerprint must remain. A bootstrap with a signing key and this root key yields
  // two, and erasing the root's leaves one. One built with a different root key keeps both and is
  // refused, as nothing here tells which of them signs versions.
  if (fingerprints.size() != 1) {
    return refuse(report.path + (fingerprints.empty()
                                     ? ": no RSA-2048 public key blob found in it"
                                     : ": more than one public key blob found in it"));
  }
  report.fingerprint = fingerprints.front();
  report.same_as_doctor = report.fingerprint == doctor_key;
  report.development = IsDevelopmentKeyFingerprint(report.fingerprint);
  return report;
}

// With a root key in use, which key signed each version examined and up to which sequence it
// counts, or why the statement refuses it: the reason names the key and its cap.
template <typename Say>
void ExplainTrust(const Report& report, Say&& say) {
  // The caller must have checked that report.trust is set. The baseline is passed over below
  // because no signer is recorded for it.
  const TrustPolicy& policy = *report.trust;
  for (const VersionReport& version : report.versions) {
    if (version.sequence == kBaselineSequence) continue;
    if (version.signer) {
      const ManifestSigner& signer = *version.signer;
      if (!signer.from_statement) {
        say("Version " + DecimalU64(version.sequence) + " is signed by the signing key " +
            signer.fingerprint +
            ", which counts for every sequence while no trust statement is installed.");
      } else {
        say("Version " + DecimalU64(version.sequence) + " is signed by key " + signer.fingerprint +
            ", which the trust statement of serial " + std::to_string(policy.statement.serial) +
            (signer.cap == kNoCap ? " lets count for every sequence."
                                  : " lets count up to sequence " + CapText(signer.cap) + "."));
      }
    } else if (!version.verdict.passed) {
      say("Version " + DecimalU64(version.sequence) +
          " is refused: " + FirstReason(version.verdict) + ".");
    }
  }
}

// The steps of the start's plan answered from what was examined, without side effects: the
// launchers are examined when a hand-off step comes, and the second attempt reads back what the
// first one left in state.txt.
class ExaminedStart {
 public:
  explicit ExaminedStart(Report& report) : report_(report) {}

  // A lock held elsewhere is assumed let go in time (the exit code says otherwise); the second
  // attempt's lock is one the doctor cannot foresee, and takes for granted.
  bool TakeLock(int attempt) const {
    return attempt == 2 || report_.lock.status != LockStatus::kUnavailable;
  }

  bool ReadState(int attempt, StateRecord& record) {
    if (attempt == 2) {
      record = on_disk_;
      return true;
    }
    if (!report_.record) return false;
    if (report_.record_source == "recovery" && !report_.saves.recovery.passed) return false;
    record = on_disk_ = *report_.record;
    return true;
  }

  bool Verify(uint64_t sequence) const {
    for (const VersionReport& version : report_.versions) {
      if (version.sequence == sequence) return version.verdict.passed;
    }
    // The baseline, which a broken statement falls back to, is judged on its presence alone.
    return sequence == kBaselineSequence && VerifyVersion(report_.root, kBaselineSequence);
  }

  bool StatementBroken() const {
    return report_.trust && report_.trust->source == TrustSource::kBrokenStatement;
  }

  bool SaveRollBack(const StateRecord& record) {
    if (!report_.saves.rollback.passed) return false;
    on_disk_ = record;
    return true;
  }

  // Without a launch event no hand-off can succeed, whatever the version.
  bool HandOff(int attempt, uint64_t sequence, bool /*second_attempt_follows*/) {
    std::optional<LaunchReport>& launch =
        attempt == 1 ? report_.decision.first : report_.decision.second;
    launch = ExamineLaunch(report_.root, sequence);
    return launch->launcher.passed && report_.launch_event.passed;
  }

 private:
  Report& report_;
  StateRecord on_disk_;  // state.txt as the start's saves have left it
};

Plan PlanOf(const Report& report, const StartPlan& plan) {
  if (plan.ending() == StartEnding::kNoLock) return Plan::kNoLock;
  if (plan.ending() == StartEnding::kNoState) {
    return report.record ? Plan::kSaveFails : Plan::kNoState;
  }
  switch (plan.first_choice) {
    case FirstChoice::kCurrent:
      return Plan::kLaunchCurrent;
    case FirstChoice::kRollBack:
      return plan.Find(StartAction::kSaveRollBack, 1)->answer ? Plan::kRollBack : Plan::kSaveFails;
    case FirstChoice::kBaseline:
      return Plan::kLaunchBaseline;
    case FirstChoice::kNoRunnableVersion:
    case FirstChoice::kUndecided:
      break;
  }
  return Plan::kNoRunnableVersion;
}

// The plan in sentences, in the order the bootstrap acts.
void WordPlan(Report& report, const StartPlan& plan) {
  DecisionReport& decision = report.decision;
  decision.plan = PlanOf(report, plan);
  decision.hands_off = plan.started();
  auto say = [&](std::string sentence) { decision.explanation.push_back(std::move(sentence)); };
  auto doubts = [&](const Verdict& save) {
    for (const std::string& doubt : save.doubts) {
      say("That save should succeed, but not for sure: " + doubt + ".");
    }
  };
  auto start = [&](const LaunchReport& launch) {
    say("The bootstrap would start " + launch.launcher_path + " in " + launch.working_directory +
        " and exit 0 once it signals readiness or ends with exit code 0.");
  };
  const bool event_made = report.launch_event.passed;
  // The bootstrap takes a hand-off without a launch event for a failed hand-off like any other and
  // rolls back, so the player must be told that the machine is at fault, and a version marked bad
  // on the way is not.
  auto machine_at_fault = [&] {
    if (event_made) return;
    say("The machine, not the version, is at fault: " + report.launch_event_remedy +
        ". Until then every start ends with exit code 1, and each start that finds a verified "
        "previous version recorded rolls back to it and marks the current one bad.");
  };
  for (const StartStep& step : plan.steps) {
    const bool first = step.attempt == 1;
    switch (step.action) {
      case StartAction::kTakeLock:
        if (!first) break;
        if (!step.answer) {
          say("The state lock cannot be made (" + report.lock.reasons.front() +
              "), so the bootstrap would exit 1 before it reads any state file.");
        } else if (report.lock.status == LockStatus::kHeldElsewhere) {
          say("Another process holds the state lock; the bootstrap would wait up to " +
              std::to_string(kStateLockTimeoutMs) +
              " ms for it and exit 1 if it is not released by then. What follows assumes it is.");
        }
        break;
      case StartAction::kReadState:
        if (!first) break;
        if (!report.record) {
          say("state.txt is refused and recovery cannot run (" +
              FirstReason(report.recovery->baseline) + "), so the bootstrap would exit 1.");
          break;
        }
        if (report.record_source == "recovery") {
          if (!step.answer) {
            say("state.txt is refused, so the bootstrap would recover, but the save of the "
                "rebuilt record cannot succeed (" +
                FirstReason(report.saves.recovery) + "), so the bootstrap would exit 1.");
            break;
          }
          say("state.txt is refused, so the bootstrap would recover: it would save the rebuilt "
              "record to state.txt and go on with it.");
          doubts(report.saves.recovery);
        }
        if (report.trust) ExplainTrust(report, say);
        break;
      case StartAction::kVerify:
      case StartAction::kAskStatement:
        // Worded with the choice they lead to.
        break;
      case StartAction::kSaveRollBack:
        if (first) {
          say("The current " + Sequence(step.record.bad) + " fails verification and the previous " +
              Sequence(step.record.current) + " passes, so the bootstrap would roll back to " +
              Sequence(step.record.current) + " and save state.txt with bad=" +
              DecimalU64(step.record.bad) + ", current=" + DecimalU64(step.record.current) +
              ", previous=0, pending=0, attempts=0.");
          if (!step.answer) {
            say("That save cannot succeed (" + FirstReason(report.saves.rollback) +
                "), so the bootstrap would exit 1 without starting anything.");
            break;
          }
        } else if (!step.answer) {
          say("The bootstrap would then roll back to the previous " +
              Sequence(step.record.current) + ", but that save cannot succeed (" +
              FirstReason(report.saves.rollback) + "), so the bootstrap would exit 1.");
          break;
        } else if (event_made) {
          say("The bootstrap would then roll back to the previous " +
              Sequence(step.record.current) + ".");
        } else {
          say("The bootstrap would then roll back to the previous " +
              Sequence(step.record.current) + " and save state.txt with bad=" +
              DecimalU64(step.record.bad) + ", current=" + DecimalU64(step.record.current) +
              ", previous=0, pending=0, attempts=0, though " + Sequence(step.record.bad) +
              " is not at fault.");
        }
        doubts(report.saves.rollback);
        break;
      case StartAction::kHandOff: {
        const LaunchReport& launch = first ? *decision.first : *decision.second;
        if (first && plan.first_choice == FirstChoice::kCurrent) {
          say("The current " + Sequence(report.record->current) + " passes verification.");
        } else if (first && plan.first_choice == FirstChoice::kBaseline) {
          say("The current " + Sequence(report.record->current) +
              " fails verification while the trust statement is broken, so the bootstrap would "
              "start the baseline " +
              Sequence(kBaselineSequence) +
              " instead, without saving anything: once a valid statement is installed, the "
              "recorded versions run again.");
        }
        if (step.answer) {
          start(launch);
        } else if (first && !event_made) {
          say("The launch event cannot be made (" + FirstReason(report.launch_event) +
              "), so the hand-off to " + Sequence(step.sequence) +
              " would fail before its launcher is started; the bootstrap counts that as a failed "
              "hand-off, as it counts every other.");
        } else if (first) {
          say(launch.launcher_path + " cannot be started (" + FirstReason(launch.launcher) +
              "), so the first hand-off would fail.");
        } else if (!event_made) {
          say("The second hand-off fails the same way, so the bootstrap would exit 1.");
        } else {
          say(launch.launcher_path + " cannot be started either (" + FirstReason(launch.launcher) +
              "), so the bootstrap would exit 1.");
        }
        break;
      }
      case StartAction::kEnd:
        if (first && step.ending == StartEnding::kNoPreviousVersion) {
          say("The current " + Sequence(report.record->current) +
              " fails verification and no previous version is recorded, so the bootstrap would "
              "exit 1 without starting anything.");
        } else if (first && step.ending == StartEnding::kNoRunnableVersion) {
          const StartStep* statement = plan.Find(StartAction::kAskStatement, 1);
          if (statement != nullptr && statement->answer) {
            say("The current " + Sequence(report.record->current) +
                " fails verification while the trust statement is broken, and the baseline " +
                Sequence(kBaselineSequence) +
                " is missing too, so the bootstrap would exit 1 without starting anything.");
          } else {
            say("The current " + Sequence(report.record->current) + " and the previous " +
                Sequence(report.record->previous) +
                " both fail verification, so the bootstrap would exit 1 without starting "
                "anything.");
          }
        } else if (first && step.ending == StartEnding::kHandOffFailed) {
          say("The baseline was the last version left to start, so the bootstrap would exit 1 "
              "and save nothing.");
        } else if (!first && step.ending == StartEnding::kNoPreviousVersion) {
          say("No previous version is recorded to roll back to, so the bootstrap would exit 1.");
        } else if (!first && step.ending == StartEnding::kNoRunnableVersion) {
          say("The previous " + Sequence(plan.Find(StartAction::kVerify, 2)->sequence) +
              " fails verification, so the bootstrap would exit 1.");
        }
        // Every start that handed off and failed ends on the machine's fault, when it is one.
        if (step.ending != StartEnding::kStarted && plan.Find(StartAction::kHandOff, 1)) {
          machine_at_fault();
        }
        break;
    }
  }
}

void Decide(Report& report) {
  ExaminedStart start(report);
  WordPlan(report, CarryOutStart(start));
  DecisionReport& decision = report.decision;
  // A held lock may not be let go in time: the bootstrap then exits 1 whatever else is true.
  decision.exit_code = decision.hands_off && report.lock.status == LockStatus::kTaken ? 0 : 1;
  // A command line the bootstrap refuses ends it before anything else; the rest of the decision
  // is what it would do with one it accepts.
  if (!report.arguments.accepted) {
    decision.exit_code = 1;
    decision.explanation.insert(
        decision.explanation.begin(),
        "The bootstrap would exit 1 at once, without a word and before it touches any file: " +
            report.arguments.reasons.front() +
            ". What follows is what it would do with an accepted command line.");
  }
}

}  // namespace

std::string BootstrapFileName() {
  return std::string("vornix-bootstrap") + platform::ExecutableSuffix();
}

Report ExamineInstall(const ExamineOptions& options) {
  Report report;
  report.root = options.root;
  report.arguments = ExamineArguments(options.bootstrap_arguments);
  report.key = options.key_description;
  report.key_fingerprint = options.key_fingerprint;
  report.key_is_development = IsDevelopmentKeyFingerprint(options.key_fingerprint);
  std::optional<Checks> loaded_checks;
  {
    std::optional<StateLock> lock;
    report.lock = ExamineLock(options.root, lock);
    // The statement is read under the lock that its install is written under.
    loaded_checks.emplace(options, LoadPolicy(options));
    const Checks& checks = *loaded_checks;
    report.state_txt =
        ExamineStateFile(kStateFile, JoinPath(options.root, kStateFile),
                         [&](StateRecord& record) { return LoadState(options.root, record); });
    const std::string backup = JoinPath(options.root, kStateBackupFile);
    report.state_bak = ExamineStateFile(kStateBackupFile, backup, [&](StateRecord& record) {
      return ReadStateFile(backup, record);
    });
    if (!report.state_txt.verdict.passed) {
      RecoveryReport recovery;
      StateRecord rebuilt;
      recovery.baseline = Judge([&] { return checks.Rebuild(rebuilt); });
      if (recovery.baseline.passed) recovery.record = rebuilt;
      recovery.highest_signed_version = checks.FindHighest();
      report.recovery = std::move(recovery);
    }
    // Read under the lock, like the state files: what a save would meet is decided by them.
    report.saves.recovery = JudgeSave(options.root, false);
    report.saves.rollback = JudgeSave(options.root, true);
    // The lock ends here, before any version is hashed: a bootstrap started meanwhile waits for
    // it only as long as the state files take to read.
  }
  const Checks& checks = *loaded_checks;
  const TrustPolicy& policy = checks.policy();
  if (policy.root_blob != nullptr) report.trust = policy;
  report.bootstrap_key = ExamineBootstrapKey(
      options.root, options.key_fingerprint,
      policy.root_blob == nullptr ? std::string()
                                  : KeyFingerprint(policy.root_blob, policy.root_blob_bytes));

  report.launch_event = Judge([&] { return LaunchEventCanBeMade(options.root); });
  if (!report.launch_event.passed) {
    report.launch_event_remedy = LaunchEventRemedy(report.lock.object_directory);
  }

  if (report.state_txt.record) {
    report.record = report.state_txt.record;
    report.record_source = kStateFile;
  } else if (report.recovery->record) {
    report.record = report.recovery->record;
    report.record_source = "recovery";
  }
  if (report.record) {
    report.versions.push_back(ExamineVersion(options, checks, "current", report.record->current));
    if (report.record->previous != 0) {
      report.versions.push_back(
          ExamineVersion(options, checks, "previous", report.record->previous));
    }
    if (report.record->bad != 0) report.bad = ExamineBad(report, options, checks);
  }
  Decide(report);
  report.shared_writers = FindSharedWriters(options.root);
  return report;
}

}  // namespace vornix::doctor
