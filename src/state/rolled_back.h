#ifndef VORNIX_STATE_ROLLED_BACK_H_
#define VORNIX_STATE_ROLLED_BACK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/install_files.h"

namespace vornix {

// The state record keeps one bad version, and the next rollback or recovery replaces it. The
// updater's calls remember every version they have found in it, in rolled-back.txt in the
// install root, so that a version the bootstrap rolled back from is never promoted again once
// another takes the slot. The file is the library's alone; the bootstrap never reads it, and the
// state file's form is not touched. Every bootstrap change of bad follows a promote or a confirm
// that saw the value before (a rollback needs a non-zero previous, which only a promote sets), so
// each one is read before it can be replaced (kRolledBackFile).
//
// The oldest versions are forgotten beyond this many; a promote below highest also needs a
// downgrade asked for by name.
inline constexpr size_t kMaxRolledBackVersions = 256;

// "VORNIX-ROLLED-BACK-1" and then one version a line, each the shortest decimal, oldest first.
// A missing file is an empty list (true); a file in any other form is refused (false, versions
// left empty).
bool ReadRolledBack(const std::string& root, std::vector<uint64_t>& versions);

// Adds version (not 0) to the list and, when it was not there, writes the file anew through
// rolled-back.new and a durable move. The caller holds the state lock.
bool RememberRolledBack(const std::string& root, uint64_t version, std::vector<uint64_t>& versions);

// Removes version from the list (a version that has since been confirmed) and writes the file
// when it was there.
bool ForgetRolledBack(const std::string& root, uint64_t version, std::vector<uint64_t>& versions);

}  // namespace vornix

#endif  // VORNIX_STATE_ROLLED_BACK_H_
