#ifndef VORNIX_STATE_STATE_SAVE_H_
#define VORNIX_STATE_STATE_SAVE_H_

#include <string>

#include "state/state_record.h"

namespace vornix {

// Replaces state.txt with the record's state file form through state.new, first rotating a
// state.txt that reads as good into state.bak through state.bak.new, so that an interruption at
// any point leaves a readable state.txt or state.bak. The caller holds the state lock.
bool SaveState(const std::string& root, const StateRecord& record);

}  // namespace vornix

#endif  // VORNIX_STATE_STATE_SAVE_H_
