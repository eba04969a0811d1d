#ifndef VORNIX_FS_PATH_H_
#define VORNIX_FS_PATH_H_

// Paths joined with the platform's separator, and the name of a version directory, for every layer
// above the platform.

#include <cstdint>
#include <string>

namespace vornix {

// a, one separator, then b. There is no test for a separator already at the end of a and no
// normalisation of either side. The separator is the layer's: "/" on Linux, a backslash on
// Windows.
std::string JoinPath(const std::string& a, const std::string& b);

// The unsigned decimal form of value: digits only, no sign, no leading zeros.
std::string DecimalU64(uint64_t value);

// JoinPath(JoinPath(root, "versions"), the sequence in decimal).
std::string VersionDirectory(const std::string& root, uint64_t sequence);

}  // namespace vornix

#endif  // VORNIX_FS_PATH_H_
