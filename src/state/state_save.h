#ifndef VORNIX_STATE_STATE_SAVE_H_
#define VORNIX_STATE_STATE_SAVE_H_

// The crash-safe save of the state files (state.bak rotated from a good state.txt, state.txt
// replaced through state.new), and a check of whether a save could succeed now, written beside the
// save so that the two agree.

#include <string>

#include "state/state_record.h"

namespace vornix {

// Replaces state.txt with the record's state file form through state.new, first rotating a
// state.txt that reads as good into state.bak through state.bak.new, so that an interruption at
// any point leaves a readable state.txt or state.bak. The caller holds the state lock.
bool SaveState(const std::string& root, const StateRecord& record);

// SaveState without the rotation: state.bak is left as it is (and made from the new state.txt
// only when missing), so that a save of a record that is already current, made again to make it
// durable, does not replace the backup with it.
bool SaveStateKeepingBackup(const std::string& root, const StateRecord& record);

enum class CheckedSave {
  kSaved,         // state.txt holds the record and state.bak satisfies the need
  kSaveFailed,    // a save failed; the files are as that save left them (see SaveState)
  kBackupFailed,  // state.txt holds the record, but state.bak never satisfied the need
};

// A save for a caller that relies on the backup: the rotation skips a state.txt that does not
// read back at that moment (a passing read failure), which leaves state.bak as it was. So after
// the save state.bak is read and must satisfy need; when it does not (or when state.txt did not
// read back before the save, state_txt_good false), state.txt is first put back to `before`
// without the rotation and the record saved again with it, so that `before` is what the rotation
// copies; at most kBackupSaveTries saves of the record in all. rotate is whether the first save
// rotates (false: the record is current already and is only saved again). The caller holds the
// state lock.
inline constexpr int kBackupSaveTries = 3;
CheckedSave SaveStateCheckingBackup(const std::string& root, const StateRecord& record,
                                    const StateRecord& before, bool state_txt_good, bool rotate,
                                    bool (*need)(const StateRecord& backup, const void* context),
                                    const void* context);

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
