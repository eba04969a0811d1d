#ifndef VORNIX_PLATFORM_DIRECTORY_H_
#define VORNIX_PLATFORM_DIRECTORY_H_

// The directory services: listing, the checks and moves an updater's placement of a staged version
// needs, and the spelling of a directory that object names are hashed from.

#include <string>
#include <vector>

namespace vornix::platform {

struct DirectoryEntry {
  std::string name;
  // True only for a real directory: a symbolic link to a directory is not one.
  bool is_directory = false;
};

// Deeper trees than this are refused rather than walked (the flush of a tree, the check that a
// tree is the user's own): no version's manifest comes near it.
inline constexpr int kMaxTreeDepth = 64;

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

// The spelling of a directory that a bootstrap in it derives from its own path, so that the
// object names hashed from it are the bootstrap's. Linux: realpath, as /proc/self/exe gives the
// bootstrap's path with every symbolic link resolved: absolute, no "." or "..", no repeated or
// trailing '/'. Windows: GetFullPathNameW, as the loader spells the module path: absolute, "." and
// ".." resolved, '/' made a backslash, no trailing separator; links stay unresolved, since
// GetModuleFileNameW resolves none. False, with resolved untouched, when the path does not
// resolve, is no directory, or is the file system's root ('/'), where a bootstrap has no install
// root.
bool ResolveDirectory(const std::string& path, std::string& resolved);

// Flushes every regular file and every directory below directory, and directory itself, so that
// a move of the tree exposes only data that is on disk. Symbolic links are neither followed nor
// flushed. Windows has no flush of a directory: only the files are flushed there (opened for
// writing, which a read-only file refuses), and the write-through move stands for the rest.
bool SyncDirectoryTree(const std::string& directory);

// Flushes the directory at path itself (not what is below it), so that the entries made, renamed
// or removed in it so far are on disk before a later step that relies on them: a file system may
// otherwise keep a later rename through a power cut and lose an earlier creation. Windows has no
// flush of a directory, and its write-through moves keep their order: only the fault seam is
// asked there, so that tests count the same steps on both systems.
bool SyncDirectoryEntries(const std::string& path);

// Creates the directory at path (mode 0755 before the umask on Linux) unless a real directory is
// there already; a new one is durable when this returns true (its parent is flushed).
bool MakeDirectoryDurably(const std::string& path);

// Removes the empty directory at path (a symbolic link is never followed: it is no directory).
bool RemoveEmptyDirectory(const std::string& path);

enum class MoveResult {
  kMoved,
  kTargetExists,  // something is at the target already; nothing was moved
  kFailed,        // another file system (EXDEV), a missing source, no rights, a failed flush ...
};

// Renames the directory from to to, never replacing anything at to, and durably: both parent
// directories are flushed after the rename. Linux: renameat2 with RENAME_NOREPLACE (a file system
// without it fails the move). Windows: MoveFileExW with MOVEFILE_WRITE_THROUGH alone, which never
// replaces and never copies across volumes.
MoveResult MoveDirectoryNoReplace(const std::string& from, const std::string& to);
// Whether other processes let a move put another file in the place of the file at path, asked
// without changing anything; nothing at path counts as replaceable. Windows: a process that holds
// the file open without sharing delete keeps MoveFileExW from replacing it, so false when an open
// for DELETE access with every share mode fails for a sharing violation. Linux: always true, since
// an open file never keeps a rename from replacing it.
bool OthersLetReplace(const std::string& path);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_DIRECTORY_H_
