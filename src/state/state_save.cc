#include "state/state_save.h"

#include <string>
#include <vector>

#include "fs/file_io.h"
#include "fs/path.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/refusal.h"
#include "state/state_record.h"

namespace vornix {

bool SaveState(const std::string& root, const StateRecord& record) {
  std::string content;
  if (!FormatStateFile(record, content)) return false;

  const std::string state_txt = JoinPath(root, "state.txt");
  const std::string state_bak = JoinPath(root, "state.bak");
  const std::string state_bak_new = JoinPath(root, "state.bak.new");
  const std::string state_new = JoinPath(root, "state.new");

  // What earlier saves left (cut short, or beside another program that held a new file open) is
  // removed whether or not this save makes a copy; the state lock keeps every other save out.
  platform::RemoveCopyLeftovers(root, {"state.bak.new", "state.bak"});
  platform::RemoveFile(state_bak_new);

  // Only a state.txt that reads as good may become the backup; a damaged one would replace the
  // last good state that recovery falls back to. The copy is on disk before the move exposes it.
  StateRecord scratch;
  if (LoadState(root, scratch)) {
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

bool StateSaveCanSucceed(const std::string& root, bool with_rotation) {
  bool can = true;
  if (!platform::CanChangeEntriesIn(root)) {
    Refuse([&] { return root + ": this user cannot create or rename files there"; });
    can = false;
  }
  // A leftover directory is never removed by a save: the create or the rename onto it fails.
  std::vector<const char*> names = {"state.new", "state.txt"};
  if (with_rotation) names.insert(names.begin(), {"state.bak.new", "state.bak"});
  for (const char* name : names) {
    const std::string path = JoinPath(root, name);
    if (platform::IsDirectory(path)) {
      Refuse([&] { return path + ": a directory, where the save puts a file"; });
      can = false;
    }
  }
  // The files that a save moves another file onto; state.new and state.bak.new are its own.
  std::vector<const char*> replaced = {"state.txt"};
  if (with_rotation) replaced.push_back("state.bak");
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
