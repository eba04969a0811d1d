#ifndef VORNIX_MANIFEST_PATH_RULES_H_
#define VORNIX_MANIFEST_PATH_RULES_H_

// Which paths a manifest may list, a rule of its own because it is what keeps a signed manifest
// from naming a file outside its version directory or a device.

#include <cstddef>
#include <string>

namespace vornix {

inline constexpr size_t kMaxManifestPathLength = 240;

// Whether path may name a file in a manifest: a plain relative path of simple ASCII names, with
// no empty, "." or ".." component, no component ending in a dot, no device name and not the
// manifest's own files. Text only; the disk is never looked at.
bool IsSafeManifestPath(const std::string& path);

// The rule that path breaks, in words that follow the path ("has an empty component"), or the
// empty string when IsSafeManifestPath accepts it. Meant for refusal reasons and tools; it applies
// the very same checks.
std::string ManifestPathProblem(const std::string& path);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_PATH_RULES_H_
