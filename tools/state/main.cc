// vornix-state: shows the state record of an install, or changes fields of it under the state
// lock with the invariants checked and the backup rotation, through the client library's calls.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/install_files.h"
#include "sdk/c_state.h"
#include "state/recovery.h"
#include "state/state_record.h"
#include "tools/common/install_root.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_command.h"
#include "vornix/client.h"

namespace {

constexpr char kToolName[] = "vornix-state";

// Ends with an empty line because UsageText appends the sentence about FIELD to it.
constexpr char kUsageHead[] =
    "usage: vornix-state show [--json] [ROOT]\n"
    "       vornix-state set [ROOT] [--if FIELD=N ...] FIELD=N ...\n"
    "       vornix-state promote [ROOT] [--if-current M] [--downgrade] N\n"
    "       vornix-state confirm [ROOT] N\n"
    "       vornix-state --help | --version\n"
    "\n"
    "show  prints the record in ROOT/state.txt, read as the bootstrap reads it, and the path of\n"
    "      the state lock's file (for flock -w 5 LOCK COMMAND). On an install that was never\n"
    "      started (no state.txt, no state.bak) it prints the record its first start will save\n"
    "      and origin=first-start; nothing is written.\n"
    "set   under the state lock, reads state.txt, sets the given fields, checks the record\n"
    "      against the invariants and saves it with the bootstrap's backup rotation. On an\n"
    "      install with neither state.txt nor state.bak it starts from the defaults. Each\n"
    "      --if FIELD=N must hold in the record read under the lock, else nothing is written:\n"
    "      a script that read the state with show saves only what it decided on.\n"
    "promote  checks version N in ROOT/versions/N as the bootstrap will and records it under the\n"
    "      lock as current and pending (not yet confirmed), the old confirmed current as "
    "previous,\n"
    "      highest raised to N. A version marked bad, or rolled back from before, is refused;\n"
    "      so is one at or below highest that is not current, unless --downgrade names it on\n"
    "      purpose. --if-current M promotes only while M is still current.\n"
    "confirm  once version N, the current one, has run well: clears pending under the lock and\n"
    "      saves twice, so that state.bak holds the confirmed record too.\n"
    "\n";

// The usage, its list of fields made from the record's table.
const std::string& UsageText() {
  // Built on the first call and kept for the life of the program, so the c_str() that main passes
  // on stays valid. Since the names come from kStateFields, a field added to that table appears in
  // the help by itself.
  static const std::string text = [] {
    std::string names;
    for (const vornix::StateField& field : vornix::kStateFields) {
      if (!names.empty()) names += ", ";
      names += field.name;
    }
    return kUsageHead + ("FIELD is one of " + names + "; N is an unsigned decimal.\n");
  }();
  return text;
}

// Hands back the exit code, so that a caller can report and leave in one return statement.
int Usage(const std::string& message) { return vornix::tools::UsageError(kToolName, message); }

int Failed(const std::string& message) { return vornix::tools::Failure(kToolName, message); }

using vornix::StateField;

// The fields of a record this tool's library filled: all that it knows.
uint64_t FieldValue(const vornix_state& state, const StateField& field) {
  // The field table works on StateRecord, not on the C struct, so the state is converted for each
  // lookup.
  return vornix::StateFieldValue(vornix::FromC(state), field);
}

// Goes through a StateRecord and back, rewriting the whole C struct for one field. Nothing is
// checked here: the value must already fit the field, which ParseAssignment sees to, and the
// invariants are judged later by vornix_state_update.
void SetField(vornix_state& state, const StateField& field, uint64_t value) {
  vornix::StateRecord record = vornix::FromC(state);
  vornix::SetStateFieldValue(record, field, value);
  vornix::ToC(record, &state, sizeof(state));
}

// An unsigned decimal of at most max: digits only, no sign, no blanks.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  // Leading zeros are accepted, so "007" reads as 7. A number above max makes the result false
  // instead of being cut down.
  return vornix::ReadDecimal(text, max, vornix::LeadingZeros::kAllowed, value) ==
         vornix::DecimalForm::kNumber;
}

// "FIELD=N" with a known field; false for anything else (then the argument may be a root).
bool LooksLikeAssignment(const std::string& argument) {
  // Only the name before the first "=" is tested, not the number. A known field with a bad number
  // thus still counts as an assignment, and ParseAssignment gets to explain what is wrong instead
  // of the text being taken for a root.
  const size_t equals = argument.find('=');
  return equals != std::string::npos &&
         vornix::FindStateField(argument.substr(0, equals)) != nullptr;
}

std::string LockPath(const std::string& root) {
  std::string path(4096, '\0');
  const size_t length = vornix_state_lock_path(root.c_str(), path.data(), path.size());
  // An empty string means that there is no path to show. The longest length accepted is 4095,
  // because one of 4096 or more leaves no room in the buffer for the terminating zero.
  if (length == 0 || length >= path.size()) return "";
  path.resize(length);
  return path;
}

// Every field as a FIELD=N line, in the record's order.
void PrintFields(const vornix_state& state) {
  for (const StateField& field : vornix::kStateFields) {
    // uint64_t is unsigned long on some platforms and unsigned long long on others; the cast makes
    // it match %llu on both.
    std::printf("%s=%llu\n", field.name, static_cast<unsigned long long>(FieldValue(state, field)));
  }
}

int Show(const std::vector<std::string>& args) {
  vornix::tools::ShowArguments show;
  if (const int code = vornix::tools::ParseShowArguments(kToolName, args, show);
      code != vornix::tools::kExitOk) {
    return code;
  }
  const std::string& root = show.root;
  const bool json = show.json;

  // Made before the reads so that it hears why they fail. The state file is tried first, and the
  // record of a first start is asked for only when the library answers that the install was not
  // started.
  vornix::RefusalListener refusals;
  vornix_state state{};
  vornix_status status =
      vornix_state_read_sized(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, &state, sizeof(state));
  // A fresh install has no state.txt yet: what its first start will save is shown instead.
  vornix_state_origin origin = VORNIX_ORIGIN_STATE_FILE;
  if (status == VORNIX_ERROR_NOT_STARTED) {
    // Drops what the first read reported, so that First() below gives a reason from the second
    // read.
    refusals.Clear();
    status = vornix_state_read_install_sized(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, &state,
                                             sizeof(state), &origin);
    // If the install cannot supply a first-start record either, the user is told what the first
    // read found, that it was not started. The reason added to that message still comes from the
    // second read.
    if (status == VORNIX_ERROR_STATE_UNREADABLE) status = VORNIX_ERROR_NOT_STARTED;
  }
  if (status != VORNIX_OK)
    return Failed(vornix::tools::WithReason(vornix_status_text(status), refusals.First()));
  const std::string lock = LockPath(root);
  // origin keeps its initial value when the first read succeeded, so fresh can become true only
  // through the fallback read.
  const bool fresh = origin == VORNIX_ORIGIN_FIRST_START;

  if (json) {
    // The ordered type keeps keys as they are inserted, so the fields come out in the order of
    // kStateFields, as in the plain output.
    nlohmann::ordered_json out;
    out["root"] = root;
    for (const StateField& field : vornix::kStateFields) {
      out["state"][field.name] = FieldValue(state, field);
    }
    // A lock path that could not be had becomes null here, while the plain output prints an empty
    // "lock=" line. The origin also differs: JSON carries it for both cases, the plain form only
    // for a first start.
    out["lock"] = lock.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(lock);
    out["origin"] = fresh ? "first start" : vornix::kStateFile;
    std::printf("%s\n", vornix::tools::JsonText(out).c_str());
  } else {
    PrintFields(state);
    std::printf("lock=%s\n", lock.c_str());
    if (fresh) std::printf("origin=first-start\n");
  }
  return vornix::tools::kExitOk;
}

using Assignments = std::vector<std::pair<const StateField*, uint64_t>>;

// Carries the request into ApplyChange and the outcome back to Set through the callback's void
// pointer. conditions come from --if, assignments from the bare FIELD=N arguments; unmet and
// result are written by the callback for Set's messages.
struct Change {
  Assignments conditions;
  Assignments assignments;
  std::string unmet;  // the first condition that did not hold
  vornix_state result{};
};

// Called by vornix_state_update with the record it read. Returning 0 lets the update go on; 1
// cancels it, which Set sees as VORNIX_ERROR_CANCELLED.
int ApplyChange(vornix_state* state, void* user) {
  auto* change = static_cast<Change*>(user);
  // The conditions are compared before a single field is set, so they see the record as it was
  // read. With --if FIELD=5 and a stored 7, unmet becomes "FIELD is 7, not 5" and the update is
  // cancelled.
  for (const auto& [field, value] : change->conditions) {
    if (FieldValue(*state, *field) != value) {
      change->unmet = std::string(field->name) + " is " +
                      std::to_string(FieldValue(*state, *field)) + ", not " + std::to_string(value);
      return 1;
    }
  }
  // The fields are set one after the other without a check in between, so fields that depend on
  // each other can be changed in one command even if a half-way record would break an invariant.
  for (const auto& [field, value] : change->assignments) SetField(*state, *field, value);
  // A copy is kept because Set needs the changed record after the update has returned, to name the
  // invariant it broke.
  change->result = *state;
  return 0;
}

// "FIELD=N" into an assignment; a usage message otherwise.
bool ParseAssignment(const std::string& arg, Assignments& into, std::string& error) {
  const size_t equals = arg.find('=');
  const StateField* field =
      equals == std::string::npos ? nullptr : vornix::FindStateField(arg.substr(0, equals));
  if (field == nullptr) {
    error = "not FIELD=N: " + arg;
    return false;
  }
  uint64_t value = 0;
  // The limit follows the width of the field, so a number too large for it is refused here rather
  // than losing its high bits when stored.
  const uint64_t max = vornix::StateFieldWidthMax(*field);
  if (!ParseNumber(arg.substr(equals + 1), max, value)) {
    error = std::string(field->name) + " needs an unsigned decimal of at most " +
            std::to_string(max) + ": " + arg;
    return false;
  }
  // Both pointers come from FindStateField, so comparing them compares fields. The search covers
  // one list only: "--if FIELD=1 FIELD=2" is allowed, as the condition and the assignment are kept
  // apart, and changes 1 to 2 only while 1 still holds.
  for (const auto& [seen, unused] : into) {
    if (seen == field) {
      error = std::string(field->name) + " is given twice";
      return false;
    }
  }
  into.emplace_back(field, value);
  return true;
}

// The given root resolved into root, and refused unless it is an install: a mistyped root, or
// the current directory by default, must not be given state files, since the bootstrap only ever
// starts from a root that holds its baseline version. kExitOk with refusals emptied again, so that
// it hears only what the change itself refuses, or the exit code of the refusal it reported.
int ResolveInstall(const std::string& given, vornix::RefusalListener& refusals, std::string& root) {
  std::string error;
  if (!vornix::tools::ResolveInstallRoot(given, root, error)) return Failed(error);
  // Empties the listener before the baseline check, so that the reason in the message below
  // belongs to that check and not to resolving the root.
  refusals.Clear();
  if (!vornix::BaselineInstalled(root)) {
    return Failed(root + " is not an install: " +
                  vornix::tools::WithReason("no baseline version", refusals.First()) +
                  "; nothing was written");
  }
  refusals.Clear();
  return vornix::tools::kExitOk;
}

int Set(const std::vector<std::string>& args) {
  std::string given = ".";
  size_t first = 0;
  // A root is recognised only as the first argument; in a later place it fails as "not FIELD=N". A
  // directory whose name looks like an assignment can be given with "./" in front, since the text
  // before "=" is then no field name.
  if (!args.empty() && args[0] != "--if" && !LooksLikeAssignment(args[0])) {
    given = args[0];
    first = 1;
  }
  Change change;
  for (size_t i = first; i < args.size(); ++i) {
    std::string error;
    if (args[i] == "--if") {
      // The increment moves on to the condition's text, so the loop does not read it again as an
      // assignment. An --if at the very end has none and is refused.
      if (++i == args.size()) return Usage("--if needs FIELD=N");
      if (!ParseAssignment(args[i], change.conditions, error)) return Usage(error);
    } else if (!ParseAssignment(args[i], change.assignments, error)) {
      return Usage(error);
    }
  }
  // Conditions alone are not enough: without an assignment there would be nothing to save.
  if (change.assignments.empty()) return Usage("set needs at least one FIELD=N");

  vornix::RefusalListener refusals;
  std::string root;
  if (const int code = ResolveInstall(given, refusals, root); code != vornix::tools::kExitOk) {
    return code;
  }
  // The arguments have been parsed in full by now, so a mistyped one is reported before the state
  // is touched. change must outlive the call, as ApplyChange writes to it.
  const vornix_status status = vornix_state_update(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS,
                                                   ApplyChange, &change, nullptr);
  if (status == VORNIX_OK) return vornix::tools::kExitOk;
  // ApplyChange returns 1 only after filling in unmet, so the message has its reason.
  if (status == VORNIX_ERROR_CANCELLED) return Failed(change.unmet + "; nothing was written");
  // The broken rule is looked up from the record as it would have been saved, not from the one on
  // disk.
  if (status == VORNIX_ERROR_INVARIANT_BROKEN) {
    return Failed(std::string("refused: ") + vornix_state_broken_invariant(&change.result) +
                  "; nothing was written");
  }
  return Failed(vornix::tools::WithReason(vornix_status_text(status), refusals.First()));
}

// promote and confirm: [ROOT] N (promote also [--if-current M] [--downgrade]), then the
// library's call for that root and version.
int PromoteOrConfirm(const std::string& command, const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  // Zero stands for "no condition" when handed to the library, which is why --if-current 0 is
  // refused below instead of silently dropping the check the user asked for.
  uint64_t expected_current = 0;
  uint32_t flags = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The two options are matched for promote only; given to confirm, they fall through to the
    // unknown option message.
    if (command == "promote" && arg == "--downgrade") {
      flags |= VORNIX_PROMOTE_DOWNGRADE;
    } else if (command == "promote" && arg == "--if-current") {
      // The order of the tests matters: the index is advanced and compared with the end first, so
      // args[i] is read only when there is a value.
      if (++i == args.size() || !ParseNumber(args[i], UINT64_MAX, expected_current) ||
          expected_current == 0) {
        return Usage("--if-current needs a version M of at least 1");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // One argument is the version and the root defaults to the current directory; with two, the root
  // comes first. The version is therefore taken from the back in both cases.
  if (positional.empty() || positional.size() > 2) return Usage(command + " takes [ROOT] N");
  const std::string given = positional.size() == 2 ? positional[0] : ".";
  uint64_t sequence = 0;
  if (!ParseNumber(positional.back(), UINT64_MAX, sequence) || sequence == 0) {
    return Usage(command + " needs a version N of at least 1: " + positional.back());
  }
  vornix::RefusalListener refusals;
  std::string root;
  if (const int code = ResolveInstall(given, refusals, root); code != vornix::tools::kExitOk) {
    return code;
  }
  vornix_state saved{};
  // The conditions go into the library call itself rather than being tested here, so there is no
  // gap between this tool's check and the library's change.
  const vornix_status status =
      command == "promote"
          ? vornix_state_promote_if(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, sequence,
                                    expected_current, flags, &saved)
          : vornix_state_confirm(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, sequence, &saved);
  if (status != VORNIX_OK)
    return Failed(vornix::tools::WithReason(vornix_status_text(status), refusals.First()));
  // Prints the record the library handed back, so a script need not run show afterwards.
  PrintFields(saved);
  return vornix::tools::kExitOk;
}

}  // namespace

// promote and confirm share one function, so small lambdas supply the command name that the
// table's one-argument handlers have no place for.
int main(int argc, char** argv) {
  return vornix::tools::RunToolCommand(
      argc, argv, kToolName, UsageText().c_str(),
      {{"show", Show},
       {"set", Set},
       {"promote",
        [](const std::vector<std::string>& args) { return PromoteOrConfirm("promote", args); }},
       {"confirm",
        [](const std::vector<std::string>& args) { return PromoteOrConfirm("confirm", args); }}});
}
