#ifndef VORNIX_STATE_STATE_SAVE_H_
#define VORNIX_STATE_STATE_SAVE_H_

#include <string>

#include "state/state_record.h"

namespace vornix {

// Replaces state.txt with the record's state file form through state.new, first rotating a
// state.txt that reads as good into state.bak through state.bak.new, so that an interruption at
// any point leaves a readable state.txt or state.bak. The caller holds the state lock.
bool SaveState(const std::string& root, const StateRecord& record);

// Whether a SaveState now could succeed, as far as can be seen without writing anything: the
// effective user may create and rename files in the root, no directory stands where the save
// puts a file, and no other process holds a file it replaces open in a way that forbids that.
// with_rotation is whether state.txt reads as good when the save runs (then it is first copied to
// state.bak through state.bak.new). Each obstacle is reported as a refusal. A support tool asks
// this to foresee the bootstrap's exit code; the bootstrap just saves.
// The root's file system must also have room for the first file the save writes (a full disk
// makes it fail for sure). When the save can succeed but that is not certain (the room cannot be
// read, or there is room for the first file but not for every file the save makes before the old
// ones are freed), doubt, when given, receives that in words; it is left empty otherwise.
bool StateSaveCanSucceed(const std::string& root, bool with_rotation, std::string* doubt = nullptr);

}  // namespace vornix

#endif  // VORNIX_STATE_STATE_SAVE_H_
