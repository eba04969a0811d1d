/*
 * Turns one finished Report into either prose for a person or a JSON document for a program.
 * RenderText puts the outcome and the decision first and then the evidence behind them, joining
 * pieces that bring their own line ends. RenderJson keeps lists of reasons as arrays and writes
 * null for much of what is absent, where the prose joins, shortens or leaves out. The helpers
 * share no state and examine nothing themselves; they trust the Report to be consistent, for
 * instance that an accepted state file carries a record.
 */
#include "render.h"

#include <nlohmann/json.hpp>

#include "app/entry.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "fs/quote.h"
#include "state/state_record.h"
#include "sync/state_lock.h"
#include "tools/common/json_text.h"
#include "tools/common/trust_report.h"

namespace vornix::doctor {
namespace {

using json = nlohmann::ordered_json;

// Paths and arguments are shown whole, UTF-8 names as they read; only control bytes are escaped.
std::string Printable(const std::string& text) {
  // No marks are put around the text and quote marks in it stay as they are, which suits prose but
  // cannot show where one argument ends and the next begins; Quoted is for that.
  return QuoteForMessage(text,
                         {.surround = false, .marks = QuoteMarks::kKept, .keep_high_bytes = true});
}

// Quote marks inside the argument get a backslash, so they cannot be taken for its end when Argv
// joins several with spaces.
std::string Quoted(const std::string& text) {
  return QuoteForMessage(text, {.marks = QuoteMarks::kBackslashed, .keep_high_bytes = true});
}

// "current=N previous=N ...", every field in record order.
std::string RecordText(const StateRecord& r) {
  std::string text;
  // Walking the kStateFields table means that a field added there appears here and in RecordJson
  // without a change to either.
  for (const StateField& field : kStateFields) {
    if (!text.empty()) text += ' ';
    text += std::string(field.name) + "=" + DecimalU64(StateFieldValue(r, field));
  }
  return text;
}

// Joins the reasons into one line, so "a" and "b" become "a; b". Escaping comes after the joining,
// so a control byte in a reason cannot break the report's line; no reasons give an empty string.
std::string Reasons(const Verdict& verdict) {
  std::string text;
  for (const std::string& reason : verdict.reasons) text += (text.empty() ? "" : "; ") + reason;
  return Printable(text);
}

// Shows an argument vector on one line; an empty vector gives an empty string, so callers that may
// have one must say so themselves.
std::string Argv(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    if (!text.empty()) text += ' ';
    text += Quoted(arg);
  }
  return text;
}

// Adds the lines for one hand-off to text that DecisionText has begun. Warnings come last and
// appear only when their condition holds.
void AppendLaunch(std::string& out, const LaunchReport& launch) {
  out += "  Version to launch: " + DecimalU64(launch.sequence) + "\n";
  // Where the system hands the launcher one command line, it is shown as it is, unescaped.
  const auto shown = [](const std::string& command_line, const std::vector<std::string>& argv) {
    // An empty command line means that the launcher gets a vector of arguments, so these are
    // quoted one by one. A single command line carries its own quoting, and more marks would show
    // something other than what is passed.
    return command_line.empty() ? Argv(argv) : Printable(command_line);
  };
  out += "  Command line: " + shown(launch.command_line, launch.argv) + "\n";
  out += "  With --resume or vornixgame://resume: " +
         shown(launch.resume_command_line, launch.resume_argv) + "\n";
  out += "  Working directory: " + Printable(launch.working_directory) + "\n";
  out += launch.launcher.passed
             ? "  Launcher: exists, is executable and in a form the system runs.\n"
             : "  Launcher: cannot be started: " + Reasons(launch.launcher) + "\n";
  // The warning appears even when the launcher can be started, because being startable says
  // nothing about who else can write into it.
  if (!launch.file_writers.empty()) {
    std::string writers;
    for (const std::string& writer : launch.file_writers) {
      writers += (writers.empty() ? "" : ", ") + Printable(writer);
    }
    out += "  Warning: " + Printable(launch.launcher_path) + " can be written into by " + writers +
           ": what they write into it after the check runs as the player, however it is started; "
           "starting the file that was checked does not keep that out.\n";
  }
  if (launch.from_descriptor) {
    out +=
        "  Started from the checked file's open descriptor, not by path, because someone else can "
        "change it or a directory on the way to it: an ELF launcher still sees its path as "
        "argv[0], a #! script sees /dev/fd/3 as $0 and inherits descriptor 3.\n";
  }
}

// These names are the "plan" values in the JSON, so renaming one changes what its readers must
// match. The switch has no default, which lets a compiler point out a plan that was added without
// a name.
const char* PlanName(Plan plan) {
  switch (plan) {
    case Plan::kLaunchCurrent:
      return "launch_current";
    case Plan::kRollBack:
      return "roll_back";
    case Plan::kLaunchBaseline:
      return "launch_baseline";
    case Plan::kNoRunnableVersion:
      return "no_runnable_version";
    case Plan::kNoState:
      return "no_state";
    case Plan::kNoLock:
      return "no_lock";
    case Plan::kSaveFails:
      return "save_fails";
  }
  // Reached only by a value outside the cases above.
  return "unknown";
}

const char* LockStatusName(LockStatus status) {
  switch (status) {
    case LockStatus::kTaken:
      return "taken";
    case LockStatus::kHeldElsewhere:
      return "held_by_another_process";
    case LockStatus::kUnavailable:
      return "unavailable";
  }
  return "unknown";
}

// Writes an empty string as null, so that a JSON reader can tell a missing value from a text.
json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json RecordJson(const std::optional<StateRecord>& record) {
  // Without a record the whole value is null, rather than an object with fields of zero that would
  // read like a real state.
  if (!record) return nullptr;
  json fields = json::object();
  for (const StateField& field : kStateFields) fields[field.name] = StateFieldValue(*record, field);
  return fields;
}

json StateFileJson(const StateFileReport& file) {
  // The JSON library makes an object of a braced list when each inner list is a pair that starts
  // with a string. An entry without its name, or with a third element, would turn the whole list
  // into an array.
  return {{"path", file.path},
          {"accepted", file.verdict.passed},
          {"reasons", file.verdict.reasons},
          {"record", RecordJson(file.record)}};
}

// Gives both forms of the command: the vectors as arrays, and the single command lines as null
// where the system does not use them. DecisionText's second attempt is null here when there is
// none.
json LaunchJson(const std::optional<LaunchReport>& launch) {
  if (!launch) return nullptr;
  return {{"sequence", launch->sequence},
          {"launcher", launch->launcher_path},
          {"argv", launch->argv},
          {"resume_argv", launch->resume_argv},
          {"command_line", OrNull(launch->command_line)},
          {"resume_command_line", OrNull(launch->resume_command_line)},
          {"working_directory", launch->working_directory},
          {"launcher_startable", launch->launcher.passed},
          {"reasons", launch->launcher.reasons},
          {"launcher_writers", launch->file_writers},
          {"started_from_descriptor", launch->from_descriptor}};
}

// Shared by both halves of KeyText, because either the doctor's key or the bootstrap's may be the
// development key.
constexpr char kDevelopmentKeyWarning[] =
    "Warning: this is the development key kept with the source code. Its private half is public, "
    "so anyone can sign versions it accepts: never ship it to players.";

// Describes two keys that may differ: the one the doctor checks signatures with, and the one found
// in the bootstrap. A verdict in this report foretells the bootstrap's own only as far as they
// agree.
std::string KeyText(const Report& report) {
  std::string out = "Signatures are checked with " + Printable(report.key);
  if (!report.key_fingerprint.empty()) out += " (fingerprint " + report.key_fingerprint + ")";
  out += ".\n";
  if (report.key_is_development) out += std::string("  ") + kDevelopmentKeyWarning + "\n";
  const BootstrapKeyReport& bootstrap = report.bootstrap_key;
  // An empty fingerprint marks a key that could not be read. There is then nothing to compare, so
  // the text ends here with the first reason; the JSON lists all of them.
  if (bootstrap.fingerprint.empty()) {
    out += "The bootstrap's key cannot be read: " +
           Printable(bootstrap.reasons.empty() ? std::string("no reason given")
                                               : bootstrap.reasons.front()) +
           "\n";
    return out;
  }
  out += "The bootstrap " + Printable(bootstrap.path) + " trusts the key " + bootstrap.fingerprint;
  out += bootstrap.same_as_doctor
             ? ", the same key.\n"
             : ", not the one signatures are checked with here: its verdicts on signatures may "
               "differ from this report's.\n";
  // Said once when both keys are the development key.
  if (bootstrap.development && !(bootstrap.same_as_doctor && report.key_is_development)) {
    // With one development key on both sides the warning above is enough. When the doctor uses
    // another key and only the bootstrap has the development key, this is the one place that says
    // so.
    out += std::string("  ") + kDevelopmentKeyWarning + "\n";
  }
  return out;
}

// Joins the doubts as Reasons joins the reasons. A doubt does not make a verdict fail; it only
// weakens a pass.
std::string Doubts(const Verdict& verdict) {
  std::string text;
  for (const std::string& doubt : verdict.doubts) text += (text.empty() ? "" : "; ") + doubt;
  return Printable(text);
}

std::string SaveText(const std::string& what, const Verdict& verdict) {
  // Failure is tested first, so doubts about a save that cannot succeed are left out of the text;
  // VerdictJson still gives both lists.
  if (!verdict.passed) return "  " + what + ": cannot succeed: " + Reasons(verdict) + "\n";
  if (!verdict.doubts.empty()) {
    return "  " + what + ": should succeed, but cannot be foreseen for sure: " + Doubts(verdict) +
           ".\n";
  }
  return "  " + what + ": can succeed.\n";
}

// Lists every path, without the limit that SharedWritersText keeps to.
json SharedWritersJson(const Report& report) {
  json list = json::array();
  for (const SharedWriter& shared : report.shared_writers) {
    list.push_back({{"path", shared.path}, {"writers", shared.writers}});
  }
  return list;
}

json VerdictJson(const Verdict& verdict) {
  return {{"possible", verdict.passed}, {"reasons", verdict.reasons}, {"doubts", verdict.doubts}};
}

}  // namespace

// More lines than this would bury the rest of the report: a version that an updater placed with
// every file writable by its group names each of its files.
constexpr size_t kMostSharedWriterLines = 20;

static std::string SharedWritersText(const Report& report) {
  std::string out;
  size_t shown = 0;
  for (const SharedWriter& shared : report.shared_writers) {
    // The count rises before the test, so exactly 20 paths give 20 lines and no summary. With 25,
    // the 21st turn writes "5 more paths" and ends the loop.
    if (++shown > kMostSharedWriterLines) {
      // The subtraction cannot wrap below zero, because at least 21 paths exist once this is
      // reached.
      out += "  Warning: " + std::to_string(report.shared_writers.size() - kMostSharedWriterLines) +
             " more paths can be changed by others; --json lists them all.\n";
      break;
    }
    std::string writers;
    for (const std::string& writer : shared.writers) {
      writers += (writers.empty() ? "" : ", ") + Printable(writer);
    }
    out += "  Warning: " + Printable(shared.path) + " can be changed by " + writers +
           ": whoever can change it can run code as every player who starts the game.\n";
  }
  return out;
}

// The outcome in one line: the first thing a player reads.
std::string ResultText(const Report& report) {
  // A refused command line ends the bootstrap before anything else counts, so it is tested first.
  // The test does not look at whether arguments were given, so accepted must also be true when
  // there were none to judge.
  if (!report.arguments.accepted) {
    return "Result: the bootstrap would exit 1 at once: it refuses its command line.\n";
  }
  if (!report.decision.hands_off) return "Result: the bootstrap would exit 1.\n";
  // The second attempt, when there is one, is the launch that ends in the hand-off. Without it the
  // first must be set, since hands_off promises a launch and the optional is read unchecked.
  const LaunchReport& launch =
      report.decision.second ? *report.decision.second : *report.decision.first;
  const std::string hand_off = "hand off to version " + DecimalU64(launch.sequence);
  // A hand-off with a nonzero exit code means that it depends on another process letting go of the
  // state lock, which the last sentence spells out.
  if (report.decision.exit_code == 0) {
    return "Result: the bootstrap would " + hand_off + " (exit code 0).\n";
  }
  // Whole seconds only: a limit of 1500 ms would read as 1 s.
  return "Result: the bootstrap would exit 1 unless the holder of the state lock lets go within " +
         std::to_string(kStateLockTimeoutMs / 1000) + " s; then it would " + hand_off +
         " (exit code 0).\n";
}

// Why, in the order the bootstrap acts, and what it would start.
std::string DecisionText(const Report& report) {
  std::string out = "Decision:\n";
  for (const std::string& sentence : report.decision.explanation) {
    out += "  " + Printable(sentence) + "\n";
  }
  if (report.decision.first) {
    // The attempts get headings only when there are two; a single launch follows the explanation
    // directly.
    if (report.decision.second) out += "  First attempt:\n";
    AppendLaunch(out, *report.decision.first);
  }
  if (report.decision.second) {
    out += "  Second attempt:\n";
    AppendLaunch(out, *report.decision.second);
  }
  return out;
}

std::string ArgumentsText(const Report& report) {
  std::string accepted;
  // The rule is built from the kResumeArguments list, which RenderJson also writes out, so both
  // outputs name the same texts.
  for (std::string_view text : kResumeArguments) {
    accepted += (accepted.empty() ? "" : " and ") + Quoted(std::string(text));
  }
  const std::string rule = "the bootstrap accepts no argument, or exactly one of " + accepted +
                           ", compared byte for byte";
  const ArgumentsReport& arguments = report.arguments;
  // Arguments that were not given differ from an empty list that was: the first cannot be judged,
  // the second is a start without arguments.
  if (!arguments.given) {
    return "Command line: none given to check (" + rule +
           "; give the bootstrap's arguments after --).\n";
  }
  // Argv would give nothing for an empty list, so the words stand in for it.
  std::string out = "Command line: " + (arguments.arguments.empty() ? std::string("no argument")
                                                                    : Argv(arguments.arguments));
  if (arguments.accepted) {
    return out + (arguments.resume ? ", accepted: the launcher gets --resume.\n" : ", accepted.\n");
  }
  std::string reasons;
  for (const std::string& reason : arguments.reasons) {
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  return out + ", refused: " + Printable(reasons) + " (" + rule + ").\n";
}

// Each piece ends its own lines or is empty, so they can be joined in any order; the order here is
// for the reader.
std::string RenderText(const Report& report) {
  std::string out = ResultText(report);
  out += DecisionText(report);
  out += "Install root: " + Printable(report.root) + "\n";
  out += SharedWritersText(report);
  out += ArgumentsText(report);
  out += KeyText(report);
  // Without a trust policy the section is left out, as is the JSON's "trust" key.
  if (report.trust) {
    out += "Trust:\n";
    for (const std::string& line : tools::DescribeTrustPolicy(*report.trust)) {
      out += "  " + Printable(line) + "\n";
    }
  }
  const LockReport& lock = report.lock;
  // An object directory matters only to a lock that is a file; a named mutex has none to show.
  if (lock.is_file) {
    out += "Object directory: " +
           (lock.object_directory.empty() ? std::string("refused")
                                          : Printable(lock.object_directory)) +
           "\n";
    for (const std::string& place : lock.passed_over) {
      out += "  Passed over, as no safe place for it: " + Printable(place) + "\n";
    }
  }
  out += "State lock: " + Printable(lock.name);
  if (!lock.is_file) out += " (named mutex)";
  if (!lock.path.empty()) out += " (lock file " + Printable(lock.path) + ")";
  out += "\n";
  std::string lock_reasons;
  for (const std::string& reason : lock.reasons) {
    // Joined before the switch because two of its cases use it, a lock held elsewhere and one that
    // cannot be made.
    lock_reasons += (lock_reasons.empty() ? "" : "; ") + Printable(reason);
  }
  switch (lock.status) {
    case LockStatus::kTaken:
      // The lock and its gate are held separately, so the doctor can have taken the lock while a
      // waiter still sits at the gate.
      if (lock.gate_held_by_waiter) {
        out += "  No other process holds it, but a waiter holds its gate (" + Printable(lock.path) +
               ".gate) and does not go on: a process stopped while it waited for the lock (Ctrl-Z, "
               "a debugger, a frozen cgroup) or stuck. A start waits " +
               std::to_string(platform::kGateWaitMs) +
               " ms at the gate, then for the lock alone, so it is slowed, not kept out. The state "
               "files were read under the lock.\n";
      } else {
        out += "  No other process holds it; the state files were read under it.\n";
      }
      break;
    case LockStatus::kHeldElsewhere:
      // The wait named here is the doctor's own, not the bootstrap's longest wait, which
      // ResultText gives. A reader without the lock may see the files halfway through another
      // process's change.
      out += "  Another process holds it: it could not be taken within " +
             std::to_string(lock.waited_ms) + " ms (" + lock_reasons +
             "). The state files were read without it, so what follows may be torn.\n";
      break;
    case LockStatus::kUnavailable:
      out += "  It cannot be made: " + lock_reasons + ".\n";
      break;
  }

  // Pointers spare a copy of the reports, and state.txt comes before its backup.
  for (const StateFileReport* file : {&report.state_txt, &report.state_bak}) {
    out += file->name + ": ";
    // An accepted file must have its record set, because it is read here without a test.
    out += file->verdict.passed ? "accepted, " + RecordText(*file->record)
                                : "refused: " + Reasons(file->verdict);
    out += "\n";
  }

  // A missing recovery report stands for an accepted state.txt, so whoever fills the Report must
  // set it whenever that file is refused.
  if (!report.recovery) {
    out += "Recovery: not needed, state.txt is accepted.\n";
  } else {
    const RecoveryReport& recovery = *report.recovery;
    out += "Recovery: state.txt is refused, so the bootstrap would rebuild the state.\n";
    if (recovery.baseline.passed) {
      out += "  The baseline files of version 1 are present.\n";
    } else {
      out += "  It cannot: " + Reasons(recovery.baseline) + ".\n";
    }
    // Printed even when the baseline is incomplete, so the reader still learns what the scan
    // found.
    out +=
        "  The highest version the scan accepts: " + DecimalU64(recovery.highest_signed_version) +
        "\n";
    if (recovery.record)
      out += "  The record it would save: " + RecordText(*recovery.record) + "\n";
  }

  out += "State saves (made by a recovery or a rollback; checked without writing):\n";
  // The two saves are judged apart because one replaces a refused file and the other a good one,
  // and their verdicts can differ.
  out += SaveText("Saving over a refused state.txt (recovery)", report.saves.recovery);
  out += SaveText("Saving over a good state.txt (rollback)", report.saves.rollback);
  out += "Launch event (made for each hand-off; checked by making and removing one): ";
  if (report.launch_event.passed) {
    out += "can be made.\n";
  } else {
    // The remedy is shown only on failure, and the sentence warns that choosing another version
    // would not help.
    out += "cannot be made: " + Reasons(report.launch_event) + "\n";
    out += "  Every hand-off would fail, whatever the version: " +
           Printable(report.launch_event_remedy) + ".\n";
  }

  if (report.record) {
    out += "The bootstrap would work with (from " + report.record_source +
           "): " + RecordText(*report.record) + "\n";
  }
  for (const VersionReport& version : report.versions) {
    std::string role = version.role;
    // Raises the first letter by ASCII arithmetic: 'p' is 112, and 112 - 97 + 65 = 80, which is
    // 'P'. The role must therefore start with a lower-case ASCII letter. It is changed in a copy,
    // so the JSON keeps the lower-case form.
    role[0] = static_cast<char>(role[0] - 'a' + 'A');
    out += role + " version " + DecimalU64(version.sequence) + " (" + Printable(version.directory) +
           "): ";
    out += version.verdict.passed ? std::string("passes verification")
                                  : "fails verification: " + Reasons(version.verdict);
    // The signer is shown whenever it is known, also for a version that fails for some other
    // reason.
    if (version.signer) {
      out += " (signed by key " + version.signer->fingerprint + ", cap " +
             CapText(version.signer->cap) + ")";
    }
    // The full stop waits until here so that it follows the signer's brackets; a failure ends with
    // its reasons instead.
    if (version.verdict.passed) out += ".";
    out += "\n";
  }
  // A previous of 0 means that the record names no earlier version, and saying so explains why a
  // rollback has no target. Without a record nothing is claimed.
  if (report.record && report.record->previous == 0) {
    out += "Previous version: none recorded.\n";
  }

  if (report.bad) {
    out += "Bad version " + DecimalU64(report.bad->sequence) + " (" +
           Printable(report.bad->directory) + "): " + Printable(report.bad->explanation) + "\n";
  }
  return out;
}

// Builds the parts that may be absent first, each starting as null, and then places them in one
// document whose keys keep the order written here.
std::string RenderJson(const Report& report) {
  const LockReport& lock = report.lock;
  json versions = json::array();
  for (const VersionReport& version : report.versions) {
    json entry = {{"role", version.role},
                  {"sequence", version.sequence},
                  {"directory", version.directory},
                  {"verified", version.verdict.passed},
                  {"reasons", version.verdict.reasons}};
    if (report.trust) {
      // The key is missing when no trust policy applies and null when one does but no signer was
      // found, so a reader can tell the two apart. A cap of kNoCap becomes null, as its number
      // would look like a real limit.
      entry["signed_by"] =
          version.signer ? json{{"fingerprint", version.signer->fingerprint},
                                {"cap", version.signer->cap == kNoCap ? json(nullptr)
                                                                      : json(version.signer->cap)},
                                {"from_statement", version.signer->from_statement}}
                         : json(nullptr);
    }
    versions.push_back(entry);
  }
  json recovery = nullptr;
  if (report.recovery) {
    recovery = {{"baseline_complete", report.recovery->baseline.passed},
                {"reasons", report.recovery->baseline.reasons},
                {"record", RecordJson(report.recovery->record)},
                {"highest_signed_version", report.recovery->highest_signed_version}};
  }
  json arguments = nullptr;
  // Null means that no arguments were given to judge; an empty "arguments" array means a start
  // without any.
  if (report.arguments.given) {
    arguments = {{"arguments", report.arguments.arguments},
                 {"accepted", report.arguments.accepted},
                 {"resume", report.arguments.resume},
                 {"reasons", report.arguments.reasons}};
  }
  json bad = nullptr;
  if (report.bad) {
    const BadVersionReport& version = *report.bad;
    // For a version that failed verification "launcher_startable" is null, not false, so that it
    // is not taken for a result about the launcher.
    bad = {{"sequence", version.sequence},
           {"directory", version.directory},
           {"verified", version.verdict.passed},
           {"reasons", version.verdict.reasons},
           {"launcher_startable",
            version.verdict.passed ? json(version.launcher.passed) : json(nullptr)},
           {"launcher_reasons", version.launcher.reasons},
           {"explanation", version.explanation}};
  }
  json accepted_texts = json::array();
  for (std::string_view text : kResumeArguments) accepted_texts.push_back(std::string(text));
  json document = {
      {"install_root", report.root},
      {"command_line", arguments},
      {"accepted_arguments", accepted_texts},
      {"key", report.key},
      {"key_fingerprint", OrNull(report.key_fingerprint)},
      {"development_key", report.key_is_development},
      {"bootstrap_key",
       {{"path", report.bootstrap_key.path},
        {"fingerprint", OrNull(report.bootstrap_key.fingerprint)},
        {"same_as_doctor", report.bootstrap_key.same_as_doctor},
        {"development_key", report.bootstrap_key.development},
        {"reasons", report.bootstrap_key.reasons}}},
      {"state_lock",
       {{"name", lock.name},
        {"kind", lock.is_file ? "lock_file" : "named_mutex"},
        {"object_directory", OrNull(lock.object_directory)},
        {"object_directory_passed_over", lock.passed_over},
        {"path", OrNull(lock.path)},
        {"status", LockStatusName(lock.status)},
        {"waited_ms", lock.waited_ms},
        {"gate_held_by_waiter", lock.gate_held_by_waiter},
        {"bootstrap_wait_ms", kStateLockTimeoutMs},
        {"reasons", lock.reasons}}},
      {"state_files",
       {{kStateFile, StateFileJson(report.state_txt)},
        {kStateBackupFile, StateFileJson(report.state_bak)}}},
      {"recovery", recovery},
      {"saves",
       {{"recovery", VerdictJson(report.saves.recovery)},
        {"rollback", VerdictJson(report.saves.rollback)}}},
      {"launch_event",
       {{"possible", report.launch_event.passed},
        {"reasons", report.launch_event.reasons},
        {"remedy", OrNull(report.launch_event_remedy)}}},
      {"record", RecordJson(report.record)},
      {"record_source", OrNull(report.record_source)},
      {"versions", versions},
      {"bad_version", bad},
      {"shared_writers", SharedWritersJson(report)},
      {"decision",
       {{"plan", PlanName(report.decision.plan)},
        {"hands_off", report.decision.hands_off},
        {"exit_code", report.decision.exit_code},
        {"first_launch", LaunchJson(report.decision.first)},
        {"second_launch", LaunchJson(report.decision.second)},
        {"explanation", report.decision.explanation}}},
  };
  // Added last and only when present, so without a policy the document has no "trust" key at all,
  // unlike the parts above that are written as null.
  if (report.trust) document["trust"] = tools::TrustPolicyJson(*report.trust);
  return tools::JsonText(document) + "\n";
}

}  // namespace vornix::doctor
