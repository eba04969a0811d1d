// The decision of a start, step by step from what is known (see start_plan.h).
#include "app/start_plan.h"

#include <optional>

#include "manifest/version_check.h"

namespace vornix {
namespace {

StartStep Ask(StartAction action, int attempt) {
  StartStep step;
  step.action = action;
  step.attempt = attempt;
  return step;
}

StartStep Verify(int attempt, VersionRole role, uint64_t sequence) {
  StartStep step = Ask(StartAction::kVerify, attempt);
  step.role = role;
  step.sequence = sequence;
  return step;
}

StartStep SaveRollBack(int attempt, const StateRecord& record) {
  StartStep step = Ask(StartAction::kSaveRollBack, attempt);
  step.record = RolledBack(record);
  return step;
}

StartStep HandOff(int attempt, uint64_t sequence, bool second_attempt_follows) {
  StartStep step = Ask(StartAction::kHandOff, attempt);
  step.sequence = sequence;
  step.second_attempt_follows = second_attempt_follows;
  return step;
}

StartStep End(int attempt, StartEnding ending) {
  StartStep step = Ask(StartAction::kEnd, attempt);
  step.ending = ending;
  return step;
}

// The first attempt's choice, or kUndecided with next set to the question that must be answered
// before it can be made.
FirstChoice ChooseFirst(const AttemptFacts& first, StartStep* next) {
  const StateRecord& record = first.record;
  if (!first.current_passes) {
    if (next != nullptr) *next = Verify(1, VersionRole::kCurrent, record.current);
    return FirstChoice::kUndecided;
  }
  if (*first.current_passes) return FirstChoice::kCurrent;
  // A rollback would mark bad a version that failed only for the statement, and that mark would
  // outlive the repair; the baseline needs no statement.
  if (record.current != kBaselineSequence) {
    if (!first.statement_broken) {
      if (next != nullptr) *next = Ask(StartAction::kAskStatement, 1);
      return FirstChoice::kUndecided;
    }
    if (*first.statement_broken) {
      if (!first.baseline_passes) {
        if (next != nullptr) *next = Verify(1, VersionRole::kBaseline, kBaselineSequence);
        return FirstChoice::kUndecided;
      }
      return *first.baseline_passes ? FirstChoice::kBaseline : FirstChoice::kNoRunnableVersion;
    }
  }
  if (record.previous == 0) return FirstChoice::kNoRunnableVersion;
  if (!first.previous_passes) {
    if (next != nullptr) *next = Verify(1, VersionRole::kPrevious, record.previous);
    return FirstChoice::kUndecided;
  }
  return *first.previous_passes ? FirstChoice::kRollBack : FirstChoice::kNoRunnableVersion;
}

// The first attempt's next step; none once its hand-off failed and the second attempt follows.
std::optional<StartStep> NextFirstStep(const AttemptFacts& first) {
  if (!first.lock_taken) return Ask(StartAction::kTakeLock, 1);
  if (!*first.lock_taken) return End(1, StartEnding::kNoLock);
  if (!first.state_read) return Ask(StartAction::kReadState, 1);
  if (!*first.state_read) return End(1, StartEnding::kNoState);
  const StateRecord& record = first.record;
  StartStep question;
  const FirstChoice choice = ChooseFirst(first, &question);
  uint64_t launch = record.current;
  switch (choice) {
    case FirstChoice::kUndecided:
      return question;
    case FirstChoice::kCurrent:
      break;
    case FirstChoice::kRollBack:
      if (!first.rollback_saved) return SaveRollBack(1, record);
      if (!*first.rollback_saved) return End(1, StartEnding::kRollBackNotSaved);
      launch = record.previous;
      break;
    case FirstChoice::kBaseline:
      launch = kBaselineSequence;
      break;
    case FirstChoice::kNoRunnableVersion:
      return End(1, record.previous == 0 && !first.statement_broken.value_or(false)
                        ? StartEnding::kNoPreviousVersion
                        : StartEnding::kNoRunnableVersion);
  }
  // The baseline started for a broken statement was the one thing left: a rollback after it
  // would mark bad the recorded current version, which only the statement kept from running.
  const bool second_attempt_follows = choice != FirstChoice::kBaseline;
  if (!first.handed_off) return HandOff(1, launch, second_attempt_follows);
  if (*first.handed_off) return End(1, StartEnding::kStarted);
  if (!second_attempt_follows) return End(1, StartEnding::kHandOffFailed);
  return std::nullopt;
}

// The second attempt neither verifies the current version again nor compares the re-read current
// with the one launched: a failed hand-off is answered with a rollback whatever its cause.
StartStep NextSecondStep(const AttemptFacts& second) {
  if (!second.lock_taken) return Ask(StartAction::kTakeLock, 2);
  if (!*second.lock_taken) return End(2, StartEnding::kNoLock);
  if (!second.state_read) return Ask(StartAction::kReadState, 2);
  if (!*second.state_read) return End(2, StartEnding::kNoState);
  const StateRecord& record = second.record;
  if (record.previous == 0) return End(2, StartEnding::kNoPreviousVersion);
  if (!second.previous_passes) return Verify(2, VersionRole::kPrevious, record.previous);
  if (!*second.previous_passes) return End(2, StartEnding::kNoRunnableVersion);
  if (!second.rollback_saved) return SaveRollBack(2, record);
  if (!*second.rollback_saved) return End(2, StartEnding::kRollBackNotSaved);
  if (!second.handed_off) return HandOff(2, record.previous, false);
  return End(2, *second.handed_off ? StartEnding::kStarted : StartEnding::kHandOffFailed);
}

}  // namespace

StateRecord RolledBack(const StateRecord& record) {
  StateRecord rolled = record;
  rolled.bad = record.current;
  rolled.current = record.previous;
  rolled.previous = 0;
  rolled.pending = 0;
  rolled.attempts = 0;
  return rolled;
}

FirstChoice FirstChoiceOf(const AttemptFacts& first) {
  if (!first.lock_taken.value_or(false) || !first.state_read.value_or(false)) {
    return FirstChoice::kUndecided;
  }
  return ChooseFirst(first, nullptr);
}

StartStep NextStartStep(const StartFacts& facts) {
  if (std::optional<StartStep> first = NextFirstStep(facts.first)) return *first;
  return NextSecondStep(facts.second);
}

const StartStep* StartPlan::Find(StartAction action, int attempt) const {
  for (const StartStep& step : steps) {
    if (step.action == action && step.attempt == attempt) return &step;
  }
  return nullptr;
}

}  // namespace vornix
