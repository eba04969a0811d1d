#ifndef VORNIX_STATE_STATE_PROMOTION_H_
#define VORNIX_STATE_STATE_PROMOTION_H_

// An updater's promote and a launcher's confirm as changes of the record alone (reading, locking
// and saving are the caller's), and the name of the hand-off mark a promote asks about.

#include <cstdint>
#include <string>
#include <vector>

#include "state/state_record.h"

namespace vornix {

// An updater's two changes of the record, made of nothing but the fields the bootstrap already
// reads: a promoted version is current and pending (not yet confirmed) at once, and only a
// confirmed version that is not bad is ever kept as the one to roll back to.

enum class PromoteChange {
  kPromoted,        // the record now names the version as current and pending
  kAlreadyCurrent,  // the version is current already; the record is unchanged
  kVersionBad,      // the version is marked bad, or was before; the record is unchanged
  kCurrentChanged,  // current is not the version the caller expected; the record is unchanged
  kNotNewer,        // at or below highest and not current, and no downgrade asked for; unchanged
};

struct PromoteRequest {
  // The promote is made only while current is this version; 0 asks for no such condition.
  uint64_t expected_current = 0;
  // A version at or below highest may be promoted: the caller goes back to it by name.
  bool downgrade = false;
};

// Whether the record's current version has run well as far as the record can tell: a promote
// marks it pending until its confirm, and a recovery that finds it pending clears pending while
// it marks the version bad, so either mark means it was never confirmed.
bool CurrentIsConfirmed(const StateRecord& record);

// Makes sequence (not 0) current and pending, raises highest to it and sets attempts to 0, after
// these checks in this order: the version is neither bad nor in marked_bad (the versions seen
// marked bad before); current is request.expected_current when that is not 0; a version at or
// below highest that is not current needs request.downgrade (highest itself passes when it was
// never marked bad: a promote that a recovery forgot, or a version the recovery's scan found).
// The old current becomes previous when it was confirmed (CurrentIsConfirmed); otherwise previous
// keeps the last confirmed version, or becomes 0 when that one is bad or is the version promoted.
PromoteChange PromoteVersion(StateRecord& record, uint64_t sequence, const PromoteRequest& request,
                             const std::vector<uint64_t>& marked_bad);

enum class ConfirmChange {
  kConfirmed,   // pending is 0 now (it may have been already), and so is attempts
  kNotCurrent,  // sequence is not current, or another version is pending; unchanged
};

// The name of the mark that a start holds from before it lets the state lock go for its first
// hand-off until it ends: a failed hand-off's second attempt moves whatever state.txt then names
// as current into bad, so a promote must not change current while one is under way. Many starts
// hold it at once (platform/shared_mark.h); the updater's promote asks about it under the lock.
std::string HandOffMarkName(const std::string& root);

// Clears pending (and attempts) for sequence, the current version; a bad mark that names it
// (left by a recovery that found it pending) is cleared too, since it has now run well.
ConfirmChange ConfirmVersion(StateRecord& record, uint64_t sequence);

}  // namespace vornix

#endif  // VORNIX_STATE_STATE_PROMOTION_H_
