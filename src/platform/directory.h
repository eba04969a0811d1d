#ifndef VORNIX_PLATFORM_DIRECTORY_H_
#define VORNIX_PLATFORM_DIRECTORY_H_

#include <string>
#include <vector>

namespace vornix::platform {

struct DirectoryEntry {
  std::string name;
  // True only for a real directory: a symbolic link to a directory is not one.
  bool is_directory = false;
};

// Lists the entries of the directory at path ("." and ".." left out), in the order the file
// system gives them. False when the directory cannot be opened; a read error ends the listing
// early with the entries read so far and true.
bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// True when a real directory is at path (a symbolic link to one is not): a file cannot be
// renamed over it, nor created or removed in its place.
bool IsDirectory(const std::string& path);

// Whether the effective user may create, rename and remove entries in the directory at path, as
// the state saves must in the install root. Asks the system without writing anything; a
// read-only file system counts as not writable whoever asks.
bool CanChangeEntriesIn(const std::string& path);

// Whether other processes let a move put another file in the place of the file at path, asked
// without changing anything; nothing at path counts as replaceable. Windows: a process that holds
// the file open without sharing delete keeps MoveFileExW from replacing it, so false when an open
// for DELETE access with every share mode fails for a sharing violation. Linux: always true, since
// an open file never keeps a rename from replacing it.
bool OthersLetReplace(const std::string& path);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_DIRECTORY_H_
