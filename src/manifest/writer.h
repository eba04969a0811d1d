#ifndef VORNIX_MANIFEST_WRITER_H_
#define VORNIX_MANIFEST_WRITER_H_

#include <string>

#include "manifest/manifest.h"

namespace vornix {

// The one textual form of a manifest: the seven header lines, then one file line per entry in
// the order given, each ended by a line feed. ParseManifest accepts it exactly when the manifest
// satisfies the format's rules, and then gives back the same manifest.
std::string FormatManifest(const Manifest& manifest);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_WRITER_H_
