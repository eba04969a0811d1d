// The decision of a start driven directly, without an install: a table of what the checks answer
// against the steps the plan takes, and every combination of answers against the rules that no
// start may break (a version starts only after it passed in the same attempt, nothing is saved
// under a broken statement, at most two hand-offs).
#include "app/start_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs/path.h"
#include "manifest/version_check.h"

namespace vornix::testing {
namespace {

// A version counts as pending only when there is one to fall back to: Record(3, 2) is pending 3
// with one attempt, while Record(3, 0) has nothing pending and no attempts. The field bad keeps
// its default, so a bad= value in a trace comes from the plan itself.
StateRecord Record(uint64_t current, uint64_t previous, uint64_t highest = 3) {
  StateRecord record;
  record.current = current;
  record.previous = previous;
  record.pending = previous == 0 ? 0 : current;
  record.highest = highest;
  record.attempts = previous == 0 ? 0 : 1;
  return record;
}

// What the checks of one start answer. The second attempt reads back what the first one saved,
// unless another process changed state.txt in between (reread).
struct Answers {
  bool lock = true;
  bool state = true;
  StateRecord record = Record(3, 2);
  // One set serves both attempts, so a version gives the same answer each time it is verified
  // within one start.
  std::set<uint64_t> passing = {1, 2, 3};
  bool statement_broken = false;
  bool saves = true;
  std::vector<bool> hand_offs = {true};  // answered in order; false once they run out
  bool second_lock = true;
  bool second_state = true;
  // When set, it replaces whatever the first attempt saved, as if another process had written
  // last.
  std::optional<StateRecord> reread;
};

// Answers the plan's questions from Answers, and keeps state.txt as the saves leave it.
class TableCarrier {
 public:
  // Keeps a reference to answers, which must outlive the carrier; the record is copied, since
  // saves replace it.
  explicit TableCarrier(const Answers& answers) : answers_(answers), on_disk_(answers.record) {}

  bool TakeLock(int attempt) { return attempt == 1 ? answers_.lock : answers_.second_lock; }
  bool ReadState(int attempt, StateRecord& record) {
    // The first attempt fills record even when the answer is false, so a plan that went on after a
    // failed read would show up as extra steps in the trace.
    if (attempt == 1) {
      record = answers_.record;
      return answers_.state;
    }
    record = answers_.reread ? *answers_.reread : on_disk_;
    return answers_.second_state;
  }
  bool Verify(uint64_t sequence) { return answers_.passing.count(sequence) != 0; }
  bool StatementBroken() { return answers_.statement_broken; }
  bool SaveRollBack(const StateRecord& record) {
    // A refused save leaves the old record in place, as a save that failed as a whole would.
    if (answers_.saves) on_disk_ = record;
    return answers_.saves;
  }
  bool HandOff(int /*attempt*/, uint64_t /*sequence*/, bool /*second_attempt_follows*/) {
    // The index moves on with each call, whichever attempt makes it, and the bounds check comes
    // first so that it stops at the end. With {false, true} the first hand-off fails, the second
    // succeeds and a third would fail.
    return hand_off_ < answers_.hand_offs.size() && answers_.hand_offs[hand_off_++];
  }

 private:
  const Answers& answers_;
  StateRecord on_disk_;
  size_t hand_off_ = 0;
};

// The switch has no default, so a compiler can warn when an ending is added without a name here;
// the last return covers values outside the enumeration.
const char* EndingName(StartEnding ending) {
  switch (ending) {
    case StartEnding::kStarted:
      return "started";
    case StartEnding::kNoLock:
      return "no-lock";
    case StartEnding::kNoState:
      return "no-state";
    case StartEnding::kNoPreviousVersion:
      return "no-previous";
    case StartEnding::kNoRunnableVersion:
      return "no-runnable";
    case StartEnding::kRollBackNotSaved:
      return "not-saved";
    case StartEnding::kHandOffFailed:
      return "hand-off-failed";
  }
  return "?";
}

// The plan in one line: each step with its attempt and answer, e.g. "1:verify 3 no".
std::string Trace(const StartPlan& plan) {
  // The table compares this text whole, so a changed word or space here breaks the expected
  // traces. The attempt number on each step shows where the second attempt begins.
  std::string trace;
  for (const StartStep& step : plan.steps) {
    if (!trace.empty()) trace += ", ";
    trace += std::to_string(step.attempt) + ":";
    const std::string answer = step.answer ? " yes" : " no";
    switch (step.action) {
      case StartAction::kTakeLock:
        trace += "lock" + answer;
        break;
      case StartAction::kReadState:
        trace += "read" + answer;
        break;
      case StartAction::kVerify:
        trace += "verify " + DecimalU64(step.sequence) + answer;
        break;
      case StartAction::kAskStatement:
        trace += "broken" + answer;
        break;
      case StartAction::kSaveRollBack:
        // Shows both sides of a rollback: bad is the version given up, current the one that takes
        // over.
        trace += "save bad=" + DecimalU64(step.record.bad) +
                 " current=" + DecimalU64(step.record.current) + answer;
        break;
      case StartAction::kHandOff:
        // The word "last" marks a hand-off after which the plan allows no second attempt, so
        // "2:hand-off 2 last no" is a failure that ends the start.
        trace += "hand-off " + DecimalU64(step.sequence) +
                 (step.second_attempt_follows ? "" : " last") + answer;
        break;
      case StartAction::kEnd:
        trace += EndingName(step.ending);
        break;
    }
  }
  return trace;
}

// TableCarrier has no base class, so CarryOutStart binds to its methods by name and signature; a
// change to either side shows up when this call is compiled.
StartPlan Carry(const Answers& answers) {
  TableCarrier carrier(answers);
  return CarryOutStart(carrier);
}

struct PlanCase {
  const char* name;
  Answers answers;
  const char* trace;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlanCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const PlanCase& plan_case, std::ostream* out) { *out << plan_case.name; }

class StartPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(StartPlanTest, TakesTheseSteps) {
  // Compares the whole trace, so an extra, missing or reordered step fails the case, not just a
  // wrong ending.
  EXPECT_EQ(Trace(Carry(GetParam().answers)), GetParam().trace);
}

// Takes a plain function pointer, so the lambdas in the table cannot capture. Each starts from the
// defaults and states only what differs.
Answers With(void (*change)(Answers&)) {
  Answers answers;
  change(answers);
  return answers;
}

const PlanCase kPlanCases[] = {
    {"current_passes_and_starts", Answers{},
     "1:lock yes, 1:read yes, 1:verify 3 yes, 1:hand-off 3 yes, 1:started"},
    {"no_lock_reads_nothing", With([](Answers& a) { a.lock = false; }), "1:lock no, 1:no-lock"},
    {"no_state", With([](Answers& a) { a.state = false; }), "1:lock yes, 1:read no, 1:no-state"},
    {"current_fails_without_previous_saves_nothing", With([](Answers& a) {
       // Previous is 0, so the plan ends although versions 1 and 2 would both pass: neither is
       // named by the record, and the baseline is turned to only under a broken statement.
       a.record = Record(3, 0);
       a.passing = {1, 2};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 no, 1:broken no, 1:no-previous"},
    {"current_fails_previous_passes_rolls_back", With([](Answers& a) {
       a.passing = {1, 2};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 no, 1:broken no, 1:verify 2 yes, "
     "1:save bad=3 current=2 yes, 1:hand-off 2 yes, 1:started"},
    {"current_and_previous_fail", With([](Answers& a) { a.passing = {1}; }),
     "1:lock yes, 1:read yes, 1:verify 3 no, 1:broken no, 1:verify 2 no, 1:no-runnable"},
    {"rollback_save_fails_starts_nothing", With([](Answers& a) {
       // Version 2 passes, but the save comes before the hand-off, so a refused save ends the
       // start with nothing launched.
       a.passing = {1, 2};
       a.saves = false;
     }),
     "1:lock yes, 1:read yes, 1:verify 3 no, 1:broken no, 1:verify 2 yes, "
     "1:save bad=3 current=2 no, 1:not-saved"},
    // A failing baseline is never held against a statement, which it does not need.
    {"baseline_current_fails_statement_not_asked", With([](Answers& a) {
       a.record = Record(1, 0, 1);
       a.passing = {};
       a.statement_broken = true;
     }),
     "1:lock yes, 1:read yes, 1:verify 1 no, 1:no-previous"},
    {"broken_statement_starts_the_baseline_and_saves_nothing", With([](Answers& a) {
       a.passing = {1};
       a.statement_broken = true;
       // The second answer would succeed if it were asked for. The trace ends after the first,
       // which shows that a broken statement leaves no second attempt.
       a.hand_offs = {false, true};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 no, 1:broken yes, 1:verify 1 yes, "
     "1:hand-off 1 last no, 1:hand-off-failed"},
    {"broken_statement_without_a_baseline", With([](Answers& a) {
       // Version 2 is the previous version and would pass, yet under a broken statement the plan
       // turns to version 1 alone.
       a.passing = {2};
       a.statement_broken = true;
     }),
     "1:lock yes, 1:read yes, 1:verify 3 no, 1:broken yes, 1:verify 1 no, 1:no-runnable"},
    {"failed_hand_off_rolls_back_under_a_new_lock", With([](Answers& a) {
       // The second attempt neither verifies version 3 again nor asks about the statement: the
       // failed hand-off is reason enough to go to the previous version.
       a.hand_offs = {false, true};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 yes, 1:hand-off 3 no, 2:lock yes, 2:read yes, "
     "2:verify 2 yes, 2:save bad=3 current=2 yes, 2:hand-off 2 last yes, 2:started"},
    {"second_hand_off_fails_too", With([](Answers& a) {
       a.hand_offs = {false, false};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 yes, 1:hand-off 3 no, 2:lock yes, 2:read yes, "
     "2:verify 2 yes, 2:save bad=3 current=2 yes, 2:hand-off 2 last no, 2:hand-off-failed"},
    {"first_rollback_then_failed_hand_off_has_no_previous_left", With([](Answers& a) {
       // The first attempt's save made version 2 current and left no previous version, so the
       // second attempt reads that record back and has nowhere to go.
       a.passing = {1, 2};
       a.hand_offs = {false};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 no, 1:broken no, 1:verify 2 yes, "
     "1:save bad=3 current=2 yes, 1:hand-off 2 no, 2:lock yes, 2:read yes, 2:no-previous"},
    {"second_lock_not_taken", With([](Answers& a) {
       a.hand_offs = {false};
       a.second_lock = false;
     }),
     "1:lock yes, 1:read yes, 1:verify 3 yes, 1:hand-off 3 no, 2:lock no, 2:no-lock"},
    {"state_damaged_between_the_attempts", With([](Answers& a) {
       a.hand_offs = {false};
       a.second_state = false;
     }),
     "1:lock yes, 1:read yes, 1:verify 3 yes, 1:hand-off 3 no, 2:lock yes, 2:read no, "
     "2:no-state"},
    {"second_previous_refused", With([](Answers& a) {
       // Version 1 would pass, but the second attempt tries only the previous version of the
       // record it read.
       a.passing = {1, 3};
       a.hand_offs = {false};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 yes, 1:hand-off 3 no, 2:lock yes, 2:read yes, "
     "2:verify 2 no, 2:no-runnable"},
    // The re-read current goes to bad, not the version that was launched.
    {"current_changed_between_the_attempts", With([](Answers& a) {
       a.hand_offs = {false, true};
       // Version 3 has just failed its hand-off but is the previous version of the re-read record,
       // so it is verified and launched once more.
       a.reread = Record(4, 3, 4);
       a.passing = {1, 2, 3, 4};
     }),
     "1:lock yes, 1:read yes, 1:verify 3 yes, 1:hand-off 3 no, 2:lock yes, 2:read yes, "
     "2:verify 3 yes, 2:save bad=4 current=3 yes, 2:hand-off 3 last yes, 2:started"},
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StartPlanTest, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) {
                           return std::string(info.param.name);
                         });

// The rules every start keeps, whatever the checks answer, over every combination of answers.
void ExpectSafe(const StartPlan& plan) {
  SCOPED_TRACE(Trace(plan));
  ASSERT_FALSE(plan.steps.empty());
  ASSERT_EQ(plan.last().action, StartAction::kEnd);
  // Indexed by attempt, with slot 0 unused. Keeping the attempts apart is what catches a version
  // that passed in the first and is launched in the second without a new check.
  std::set<uint64_t> passed[3];
  int hand_offs = 0;
  bool broken = false;
  bool after_failed_save = false;
  for (const StartStep& step : plan.steps) {
    // Also keeps the index into passed within its three slots.
    ASSERT_TRUE(step.attempt == 1 || step.attempt == 2);
    if (step.action != StartAction::kEnd) {
      EXPECT_FALSE(after_failed_save) << "a step after a failed save";
    }
    switch (step.action) {
      case StartAction::kVerify:
        EXPECT_NE(step.sequence, 0u) << "version 0 verified";
        if (step.answer) passed[step.attempt].insert(step.sequence);
        break;
      case StartAction::kAskStatement:
        EXPECT_EQ(step.attempt, 1);
        // Stays set for the rest of the plan, so the checks on later saves and hand-offs see it.
        broken = step.answer;
        break;
      case StartAction::kSaveRollBack:
        EXPECT_FALSE(broken) << "saved under a broken statement";
        EXPECT_EQ(passed[step.attempt].count(step.record.current), 1u)
            << "rolled back to a version that did not pass";
        after_failed_save = !step.answer;
        break;
      case StartAction::kHandOff:
        ++hand_offs;
        EXPECT_EQ(passed[step.attempt].count(step.sequence), 1u)
            << "handed off to a version that did not pass in the same attempt";
        if (broken) {
          EXPECT_FALSE(step.second_attempt_follows);
        }
        break;
      case StartAction::kTakeLock:
      case StartAction::kReadState:
      case StartAction::kEnd:
        break;
    }
  }
  EXPECT_LE(hand_offs, 2);
  const StartStep* last_hand_off = nullptr;
  for (const StartStep& step : plan.steps) {
    if (step.action == StartAction::kHandOff) last_hand_off = &step;
  }
  // The last hand-off decides: no followed by yes counts as started, and so does a single yes,
  // while a plan without a hand-off must not claim a start.
  EXPECT_EQ(plan.started(), last_hand_off != nullptr && last_hand_off->answer);
  if (broken) {
    // A second attempt opens by taking the lock, so finding no such step shows that none was
    // begun.
    EXPECT_EQ(plan.Find(StartAction::kTakeLock, 2), nullptr);
  }
}

// Runs 5 records, 8 sets of passing versions, 128 flag values and 3 re-reads, 15360 plans in all.
// It checks only the rules; the exact steps are left to the table.
TEST(StartPlanRulesTest, HoldForEveryCombinationOfAnswers) {
  const StateRecord records[] = {Record(1, 0, 1), Record(3, 0), Record(3, 2), Record(3, 1),
                                 Record(2, 1)};
  // No value reads back what the first attempt saved; the others stand for a state changed in
  // between, with and without a previous version.
  const std::optional<StateRecord> rereads[] = {std::nullopt, Record(3, 2), Record(2, 0)};
  for (const StateRecord& record : records) {
    for (unsigned passing = 0; passing < 8; ++passing) {
      for (unsigned flags = 0; flags < 128; ++flags) {
        for (const std::optional<StateRecord>& reread : rereads) {
          Answers answers;
          answers.record = record;
          answers.passing.clear();
          for (uint64_t sequence = 1; sequence <= 3; ++sequence) {
            // Bit 0 stands for version 1, so passing = 5 (binary 101) gives {1, 3}.
            if ((passing & (1u << (sequence - 1))) != 0) answers.passing.insert(sequence);
          }
          answers.lock = (flags & 1) != 0;
          answers.state = (flags & 2) != 0;
          answers.statement_broken = (flags & 4) != 0;
          answers.saves = (flags & 8) != 0;
          answers.hand_offs = {(flags & 16) != 0, (flags & 32) != 0};
          // One bit drives both answers to keep the sweep small; the table has the case where the
          // second lock is taken but the read fails.
          answers.second_lock = answers.second_state = (flags & 64) != 0;
          answers.reread = reread;
          ExpectSafe(Carry(answers));
        }
      }
    }
  }
}

}  // namespace
}  // namespace vornix::testing
