// Feeds arbitrary bytes to ParseManifest. An accepted text must come back byte for byte from
// FormatManifest, hold the invariants every caller relies on, and the verdict must not depend on
// whether refusal reasons are wanted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manifest/parser.h"
#include "manifest/path_rules.h"
#include "publisher/writer.h"
#include "same_verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  const ByteBuffer text(data, data + size);

  Manifest manifest;
  const bool accepted = fuzz::SameVerdictWithReasons([&] {
    manifest = Manifest{};
    return ParseManifest(text, manifest);
  });
  if (!accepted) return 0;

  if (manifest.sequence == 0) abort();
  if (manifest.entries.size() < kRequiredManifestFiles.size()) abort();
  if (manifest.entries.size() > kMaxManifestEntries) abort();
  uint64_t total = 0;
  for (const ManifestEntry& entry : manifest.entries) {
    if (!IsSafeManifestPath(entry.path)) abort();
    if (entry.sha256.size() != 64 || entry.size > kMaxManifestFileBytes) abort();
    total += entry.size;
    if (total > kMaxManifestTotalBytes) abort();
  }

  // Line 7 of an accepted text is exactly "min_bootstrap=0" or "min_bootstrap=1".
  const std::string original(text.begin(), text.end());
  const size_t key = original.find("\nmin_bootstrap=");
  if (key == std::string::npos) abort();
  const uint64_t min_bootstrap = original[key + 15] == '1' ? 1 : 0;
  if (FormatManifest(manifest, min_bootstrap) != original) abort();
  return 0;
}
