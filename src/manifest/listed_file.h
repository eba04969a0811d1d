#ifndef VORNIX_MANIFEST_LISTED_FILE_H_
#define VORNIX_MANIFEST_LISTED_FILE_H_

// One listed file of a version as both version checks meet it, the one-thread check in manifest
// order and the check on several threads: where it lies on disk, whether its digest is the listed
// one, and whether its descriptor is kept for the start. A file of its own, so that the two checks
// share these rules without reaching into each other.

#include <string>

#include "manifest/manifest.h"
#include "platform/unique_handle.h"

namespace vornix {

// The disk path of a manifest entry's file below the version directory: one separator, then the
// entry's path, whose "/" stays "/" on Linux and becomes a backslash on Windows.
std::string EntryDiskPath(const std::string& version_directory, const ManifestEntry& entry);

// Whether hex is the entry's digest; when not, refuses with the reason.
bool DigestMatches(const ManifestEntry& entry, const std::string& hex);

// Where the launcher's descriptor goes when this entry is the launcher and the caller keeps it;
// null for every other entry.
platform::UniqueFileHandle* KeptFor(const ManifestEntry& entry,
                                    platform::UniqueFileHandle* launcher);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_LISTED_FILE_H_
