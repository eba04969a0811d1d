#ifndef VORNIX_MANIFEST_MANIFEST_H_
#define VORNIX_MANIFEST_MANIFEST_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/install_files.h"

namespace vornix {

// The bootstrap's own level: the largest "min_bootstrap=" value it accepts.
inline constexpr uint64_t kBootstrapVersion = 1;
inline constexpr size_t kMaxManifestEntries = 10000;
inline constexpr uint64_t kMaxManifestFileBytes = 4294967296ULL;
inline constexpr uint64_t kMaxManifestTotalBytes = 4294967296ULL;
inline constexpr uint64_t kMaxVersionPart = 65535;
// Every signed version lists the baseline's programs and the client's resources.
inline constexpr std::array<std::string_view, 4> kRequiredManifestFiles = {
    kGameClientFile, "resources/app.asar", kUpdaterFile, kLauncherFile};

struct ManifestEntry {
  std::string path;    // relative, "/" separated, letter case as written
  std::string sha256;  // 64 lowercase hex characters
  uint64_t size = 0;
};

struct Manifest {
  uint64_t sequence = 0;
  std::string version;
  std::vector<ManifestEntry> entries;
};

}  // namespace vornix

#endif  // VORNIX_MANIFEST_MANIFEST_H_
