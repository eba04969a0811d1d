#ifndef VORNIX_APP_START_PLAN_H_
#define VORNIX_APP_START_PLAN_H_

// The decision of a start as one function of what was read and verified: which version each
// attempt hands off to, when it rolls back, whether a second attempt follows and how the start
// ends. The bootstrap carries the plan out with its real checks; the doctor answers the same
// questions from what it examined, without side effects, and words the plan. It is a file of its
// own so that the rule is written once and neither of them restates it.

#include <cstdint>
#include <optional>
#include <vector>

#include "state/state_record.h"

namespace vornix {

// What a start does next.
enum class StartAction {
  kTakeLock,      // take the state lock for the attempt
  kReadState,     // the first attempt loads or recovers the state, the second reads state.txt alone
  kVerify,        // judge whether version `sequence` may run
  kAskStatement,  // whether the install's trust statement is broken
  kSaveRollBack,  // save `record`, the attempt's record moved back to its previous version
  kHandOff,       // let the state lock go and hand off to version `sequence`
  kEnd,           // the start is over, for `ending`
};

// Which version of the attempt's record a kVerify step judges.
enum class VersionRole { kCurrent, kPrevious, kBaseline };

// What the first attempt chose once its versions were judged.
enum class FirstChoice {
  kUndecided,  // the start ended before it could choose (no lock, no state)
  kCurrent,    // the current version passes
  kRollBack,   // it does not, and the previous version does
  // It does not while the trust statement is broken (or missing where the build requires one), so
  // that no signed version can pass: the baseline starts and nothing is saved, so that once a good
  // statement is installed the recorded versions run again, none of them marked bad.
  kBaseline,
  kNoRunnableVersion,  // neither passes, or there is no previous version
};

enum class StartEnding {
  kStarted,            // a hand-off succeeded: the only ending with exit code 0
  kNoLock,             // the attempt's state lock was not taken
  kNoState,            // the state was not read (nor, in the first attempt, recovered)
  kNoPreviousVersion,  // the attempt would roll back, and no previous version is recorded
  kNoRunnableVersion,  // every version the attempt could start is refused
  kRollBackNotSaved,   // the save of the rollback failed: nothing is started after it
  kHandOffFailed,      // the last hand-off the start may make failed
};

struct StartStep {
  StartAction action = StartAction::kEnd;
  int attempt = 1;                           // 1, or 2 after a failed first hand-off
  VersionRole role = VersionRole::kCurrent;  // kVerify
  uint64_t sequence = 0;                     // kVerify and kHandOff
  StateRecord record;                        // kSaveRollBack: the record to save
  // kHandOff: whether a failed hand-off leads to the second attempt. It does not after the
  // baseline started for a broken statement, whose record must stay as it is.
  bool second_attempt_follows = false;
  StartEnding ending = StartEnding::kNoLock;  // kEnd
  // What carrying the step out answered: taken, read, passes, saved, handed off; for
  // kAskStatement, whether the statement is broken. Unused for kEnd.
  bool answer = false;
};

// What is known of one attempt, in the order its steps ask for it; unset until asked.
struct AttemptFacts {
  std::optional<bool> lock_taken;
  std::optional<bool> state_read;
  StateRecord record;  // as read or recovered; meaningful once state_read is true
  std::optional<bool> current_passes;
  std::optional<bool> statement_broken;
  std::optional<bool> baseline_passes;
  std::optional<bool> previous_passes;
  std::optional<bool> rollback_saved;
  std::optional<bool> handed_off;
};

struct StartFacts {
  AttemptFacts first;
  // The second attempt works from state.txt as it reads then, not from the first's record.
  AttemptFacts second;
};

// Given what is known, what the start does next: the whole decision of a start.
StartStep NextStartStep(const StartFacts& facts);

// The first attempt's choice from what is known of it; kUndecided until its versions are judged.
FirstChoice FirstChoiceOf(const AttemptFacts& first);

// The record moved back to its previous version: bad := current, current := previous; previous,
// pending and attempts := 0; highest unchanged.
StateRecord RolledBack(const StateRecord& record);

// A start as it was carried out: every step with its answer, in order, the last one kEnd.
struct StartPlan {
  std::vector<StartStep> steps;
  FirstChoice first_choice = FirstChoice::kUndecided;

  const StartStep& last() const { return steps.back(); }
  StartEnding ending() const { return last().ending; }
  bool started() const { return ending() == StartEnding::kStarted; }
  // The step of this action in this attempt; null when the start did not take it. For kVerify,
  // the first one of the attempt.
  const StartStep* Find(StartAction action, int attempt) const;
};

// Carries out a start: asks NextStartStep what comes next, has carrier do it, learns the answer,
// and goes on until the start ends. carrier answers, each when its step comes:
//   bool TakeLock(int attempt);
//   bool ReadState(int attempt, StateRecord& record);  // record valid on true
//   bool Verify(uint64_t sequence);
//   bool StatementBroken();
//   bool SaveRollBack(const StateRecord& record);
//   bool HandOff(int attempt, uint64_t sequence, bool second_attempt_follows);
template <typename Carrier>
StartPlan CarryOutStart(Carrier& carrier) {
  StartPlan plan;
  StartFacts facts;
  for (;;) {
    StartStep step = NextStartStep(facts);
    AttemptFacts& attempt = step.attempt == 1 ? facts.first : facts.second;
    switch (step.action) {
      case StartAction::kTakeLock:
        step.answer = carrier.TakeLock(step.attempt);
        attempt.lock_taken = step.answer;
        break;
      case StartAction::kReadState:
        step.answer = carrier.ReadState(step.attempt, attempt.record);
        attempt.state_read = step.answer;
        break;
      case StartAction::kVerify:
        step.answer = carrier.Verify(step.sequence);
        (step.role == VersionRole::kCurrent    ? attempt.current_passes
         : step.role == VersionRole::kPrevious ? attempt.previous_passes
                                               : attempt.baseline_passes) = step.answer;
        break;
      case StartAction::kAskStatement:
        step.answer = carrier.StatementBroken();
        attempt.statement_broken = step.answer;
        break;
      case StartAction::kSaveRollBack:
        step.answer = carrier.SaveRollBack(step.record);
        attempt.rollback_saved = step.answer;
        break;
      case StartAction::kHandOff:
        step.answer = carrier.HandOff(step.attempt, step.sequence, step.second_attempt_follows);
        attempt.handed_off = step.answer;
        break;
      case StartAction::kEnd:
        plan.steps.push_back(step);
        plan.first_choice = FirstChoiceOf(facts.first);
        return plan;
    }
    plan.steps.push_back(step);
  }
}

}  // namespace vornix

#endif  // VORNIX_APP_START_PLAN_H_
