// The rules of PromoteVersion and ConfirmVersion, and the hand-off mark's name.

#include "state/state_promotion.h"

#include <algorithm>

#include "sync/object_name.h"

namespace vornix {

bool CurrentIsConfirmed(const StateRecord& record) {
  return record.pending != record.current && record.bad != record.current;
}

PromoteChange PromoteVersion(StateRecord& record, uint64_t sequence, const PromoteRequest& request,
                             const std::vector<uint64_t>& marked_bad) {
  if (sequence == record.bad ||
      std::find(marked_bad.begin(), marked_bad.end(), sequence) != marked_bad.end()) {
    return PromoteChange::kVersionBad;
  }
  if (request.expected_current != 0 && request.expected_current != record.current) {
    return PromoteChange::kCurrentChanged;
  }
  if (sequence == record.current) return PromoteChange::kAlreadyCurrent;
  if (!request.downgrade && sequence < record.highest) return PromoteChange::kNotNewer;
  // A rollback target must have run well: an unconfirmed current is replaced, not kept, and a
  // previous that has since been marked bad is no target either.
  if (CurrentIsConfirmed(record)) {
    record.previous = record.current;
  } else if (record.previous == record.bad || record.previous == sequence) {
    record.previous = 0;
  }
  record.current = sequence;
  record.pending = sequence;
  record.attempts = 0;
  if (record.highest < sequence) record.highest = sequence;
  return PromoteChange::kPromoted;
}

std::string HandOffMarkName(const std::string& root) { return ObjectName("handoff", root); }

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
