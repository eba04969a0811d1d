#ifndef VORNIX_PUBLISHER_WRITER_H_
#define VORNIX_PUBLISHER_WRITER_H_

// Writing a manifest's text, the publisher's half of the parser; the bootstrap only reads
// manifests, so the writer stays out of its image.

#include <cstdint>
#include <string>

#include "manifest/manifest.h"

namespace vornix {

// The one textual form of a manifest: the seven header lines, then one file line per entry in
// the order given, each ended by a line feed. ParseManifest accepts it exactly when the manifest
// satisfies the format's rules, and then gives back the same manifest.
// The "min_bootstrap=" line says kBootstrapVersion.
std::string FormatManifest(const Manifest& manifest);

// The same with the given "min_bootstrap=" value, which the parsed Manifest does not keep. A text
// that ParseManifest accepts comes back byte for byte from its result and its line 7 value.
std::string FormatManifest(const Manifest& manifest, uint64_t min_bootstrap);

}  // namespace vornix

#endif  // VORNIX_PUBLISHER_WRITER_H_
