/*
 * Moves a version through the in-memory record in two steps, promotion and then confirmation;
 * saving the record is left to the caller.
 */
#include "state/state_promotion.h"

namespace vornix {

PromoteChange PromoteVersion(StateRecord& record, uint64_t sequence) {
  // Tested before current, so a current version that recovery marked bad gives kVersionBad.
  if (sequence == record.bad) return PromoteChange::kVersionBad;
  if (sequence == record.current) return PromoteChange::kAlreadyCurrent;
  // A rollback target must have run well: an unconfirmed current is replaced, not kept.
  if (record.pending != record.current) record.previous = record.current;
  record.current = sequence;
  record.pending = sequence;
  record.attempts = 0;
  // Keeps current within highest: promoting 4 with highest 6 leaves 6.
  if (record.highest < sequence) record.highest = sequence;
  return PromoteChange::kPromoted;
}

ConfirmChange ConfirmVersion(StateRecord& record, uint64_t sequence) {
  if (record.current != sequence || (record.pending != 0 && record.pending != sequence)) {
    return ConfirmChange::kNotCurrent;
  }
  record.pending = 0;
  record.attempts = 0;
  if (record.bad == sequence) record.bad = 0;
  return ConfirmChange::kConfirmed;
}

}  // namespace vornix
