#ifndef VORNIX_TESTS_SUPPORT_POWER_CUT_H_
#define VORNIX_TESTS_SUPPORT_POWER_CUT_H_

// The power-cut model: a directory's files after a cut at every step of an action, so that a save
// is proven crash-safe without cutting any power.

#include <functional>
#include <map>
#include <string>

namespace vornix::testing {

// The regular files directly in a directory, name to bytes.
using DirectoryFiles = std::map<std::string, std::string>;

// Whether a move that returned is on disk with every change made before it (Windows: each move is
// MOVEFILE_WRITE_THROUGH on a journal that keeps its order) rather than only once the directory is
// flushed (Linux).
extern const bool kMovesAreWriteThrough;

// A power-cut model of one directory under weak ordering, driven through the fault seam: action
// runs in a directory that setup prepared, once stopped after each of its file-system steps in
// turn, and the files it left are taken as the state after that many steps. A power cut after a
// step keeps the files as of the last flush of the directory (a directory fsync: the seam's kFsync
// right after a kOpen; on Windows also every move) and, of the steps since then that changed a
// file, any subset: each creation, write, rename or removal kept or lost as a whole, since a
// file system may write them out in any order. File contents are taken as written, which holds
// for code that flushes each file before it is renamed or relied on. check(files) is called for
// each distinct state; the result is how many there were.
int ForEachPowerCutState(const std::function<void(const std::string& directory)>& setup,
                         const std::function<void(const std::string& directory)>& action,
                         const std::function<void(const DirectoryFiles& files)>& check);

// Writes files into an empty directory.
void WriteDirectoryFiles(const std::string& directory, const DirectoryFiles& files);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_POWER_CUT_H_
