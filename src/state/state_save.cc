#include "state/state_save.h"

#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/file_io.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_system_room.h"
#include "state/state_record.h"

namespace vornix {

namespace {

bool SaveStateWith(const std::string& root, const StateRecord& record, bool rotate) {
  std::string content;
  if (!FormatStateFile(record, content)) return false;

  const std::string state_txt = JoinPath(root, kStateFile);
  const std::string state_bak = JoinPath(root, kStateBackupFile);
  const std::string state_bak_new = JoinPath(root, kStateBackupNewFile);
  const std::string state_new = JoinPath(root, kStateNewFile);

  // What earlier saves left (cut short, or beside another program that held a new file open) is
  // removed whether or not this save makes a copy; the state lock keeps every other save out.
  platform::RemoveCopyLeftovers(root, {kStateBackupNewFile, kStateBackupFile});
  platform::RemoveFile(state_bak_new);

  // Only a state.txt that reads as good may become the backup; a damaged one would replace the
  // last good state that recovery falls back to. The copy is on disk before the move exposes it.
  StateRecord scratch;
  if (rotate && LoadState(root, scratch)) {
    if (!platform::CopyFileNoReplace(state_txt, state_bak_new)) return false;
    if (!platform::MoveFileDurably(state_bak_new, state_bak)) return false;
  }

  platform::RemoveFile(state_new);
  if (!WriteNewFile(state_new, ByteBuffer(content.begin(), content.end()))) return false;
  if (!platform::MoveFileDurably(state_new, state_txt)) return false;

  // A missing backup that cannot be made is no error: state.txt already holds the new state.
  if (!platform::PathExists(state_bak)) platform::CopyFileNoReplace(state_txt, state_bak);
  return true;
}

}  // namespace

bool SaveState(const std::string& root, const StateRecord& record) {
  return SaveStateWith(root, record, true);
}

bool SaveStateKeepingBackup(const std::string& root, const StateRecord& record) {
  return SaveStateWith(root, record, false);
}

CheckedSave SaveStateCheckingBackup(const std::string& root, const StateRecord& record,
                                    const StateRecord& before, bool state_txt_good, bool rotate,
                                    bool (*need)(const StateRecord& backup, const void* context),
                                    const void* context) {
  const std::string state_bak = JoinPath(root, kStateBackupFile);
  for (int attempt = 0; attempt < kBackupSaveTries; ++attempt) {
    bool saved = false;
    if (attempt == 0 && state_txt_good) {
      saved = rotate ? SaveState(root, record) : SaveStateKeepingBackup(root, record);
    } else {
      // before goes back into state.txt, and the rotation of the next save copies it.
      saved = SaveStateKeepingBackup(root, before) && SaveState(root, record);
    }
    if (!saved) return CheckedSave::kSaveFailed;
    StateRecord backup;
    {
      RefusalListener quiet(RefusalListener::Scope::kThread);
      if (ReadStateFile(state_bak, backup) && need(backup, context)) return CheckedSave::kSaved;
    }
  }
  Refuse([&] {
    return state_bak + " still does not hold what a recovery needs after " +
           std::to_string(kBackupSaveTries) + " saves; state.txt holds the new record";
  });
  return CheckedSave::kBackupFailed;
}

namespace {

uint64_t RoundUpToBlocks(uint64_t bytes, uint64_t block) {
  return (bytes + block - 1) / block * block;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The files a save writes: with the rotation, the copy of state.txt (state.bak.new, then
// state.bak) and state.new; without it, state.new alone. Each is a state file, at most the text
// buffer and its checksum line. A rename frees the file it replaces, but a file system may hold
// freed room back for a while (a journal's commit), so only the room of what nothing frees first
// is sure to be needed: the first file, and the copy's room when no state.bak is there to be
// replaced.
bool SaveHasRoom(const std::string& root, bool with_rotation, std::string* doubt) {
  platform::FileSystemRoom room;
  if (!platform::QueryFileSystemRoom(root, room)) {
    if (doubt != nullptr) {
      *doubt = "the free room of the file system that holds " + root +
               " cannot be read, so whether the save has room is not known";
    }
    return true;
  }
  const uint64_t file_bytes =
      RoundUpToBlocks(kStateTextBufferBytes + kStateChecksumLineBytes, room.block_bytes);
  const uint64_t files = with_rotation ? 2 : 1;
  const uint64_t sure_files =
      with_rotation && !platform::PathExists(JoinPath(root, kStateBackupFile)) ? 2 : 1;
  const std::string free =
      Plural(room.free_bytes, "byte", "bytes") +
      (room.files_counted ? " and " + Plural(room.free_files, "inode", "inodes") : std::string()) +
      " free";
  if (room.free_bytes < sure_files * file_bytes ||
      (room.files_counted && room.free_files < sure_files)) {
    Refuse([&] {
      return "the file system that holds " + root + " is full (" + free + "): the save needs " +
             Plural(sure_files * file_bytes, "byte", "bytes") + " in " +
             Plural(sure_files, "new file", "new files") + " before it frees anything";
    });
    return false;
  }
  if (room.free_bytes < files * file_bytes || (room.files_counted && room.free_files < files)) {
    if (doubt != nullptr) {
      *doubt = "the file system that holds " + root + " is nearly full (" + free +
               "): the save needs up to " + Plural(files * file_bytes, "byte", "bytes") + " in " +
               Plural(files, "new file", "new files") +
               " at once, unless the room of the state.bak it replaces is free again in time";
    }
  }
  return true;
}

}  // namespace

bool StateSaveCanSucceed(const std::string& root, bool with_rotation, std::string* doubt) {
  if (doubt != nullptr) doubt->clear();
  bool can = SaveHasRoom(root, with_rotation, doubt);
  if (!platform::CanChangeEntriesIn(root)) {
    Refuse([&] { return root + ": this user cannot create or rename files there"; });
    can = false;
  }
  // A leftover directory is never removed by a save: the create or the rename onto it fails.
  std::vector<const char*> names = {kStateNewFile, kStateFile};
  if (with_rotation) names.insert(names.begin(), {kStateBackupNewFile, kStateBackupFile});
  for (const char* name : names) {
    const std::string path = JoinPath(root, name);
    if (platform::IsDirectory(path)) {
      Refuse([&] { return path + ": a directory, where the save puts a file"; });
      can = false;
    }
  }
  // The files that a save moves another file onto; state.new and state.bak.new are its own.
  std::vector<const char*> replaced = {kStateFile};
  if (with_rotation) replaced.push_back(kStateBackupFile);
  for (const char* name : replaced) {
    const std::string path = JoinPath(root, name);
    if (!platform::OthersLetReplace(path)) {
      Refuse([&] {
        return path + ": held open by another process that keeps it from being replaced";
      });
      can = false;
    }
  }
  return can;
}

}  // namespace vornix
