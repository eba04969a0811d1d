#ifndef VORNIX_STATE_STATE_PROMOTION_H_
#define VORNIX_STATE_STATE_PROMOTION_H_

#include <cstdint>

#include "state/state_record.h"

namespace vornix {

// An updater's two changes of the record, made of nothing but the fields the bootstrap already
// reads: a promoted version is current and pending (not yet confirmed) at once, and only a
// confirmed version is ever kept as the one to roll back to.

enum class PromoteChange {
  kPromoted,        // the record now names the version as current and pending
  kAlreadyCurrent,  // the version is current already; the record is unchanged
  kVersionBad,      // the version is the one last marked bad; the record is unchanged
};

// Makes sequence (not 0) current and pending, raises highest to it and sets attempts to 0. The
// old current becomes previous when it was confirmed (not pending); an old current that was still
// pending is dropped, and previous keeps the last confirmed version.
PromoteChange PromoteVersion(StateRecord& record, uint64_t sequence);

enum class ConfirmChange {
  kConfirmed,   // pending is 0 now (it may have been already), and so is attempts
  kNotCurrent,  // sequence is not current, or another version is pending; unchanged
};

// Clears pending (and attempts) for sequence, the current version; a bad mark that names it
// (left by a recovery that found it pending) is cleared too, since it has now run well.
ConfirmChange ConfirmVersion(StateRecord& record, uint64_t sequence);

}  // namespace vornix

#endif  // VORNIX_STATE_STATE_PROMOTION_H_
