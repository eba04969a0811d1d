#ifndef VORNIX_MANIFEST_PARALLEL_CHECK_H_
#define VORNIX_MANIFEST_PARALLEL_CHECK_H_

// The listed files of a version hashed on several threads, for version_check.cc.

#include <cstddef>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "platform/unique_handle.h"

namespace vornix {

// Whether every listed file matches, with the answer and the refusals of the one-thread check in
// manifest order, on workers threads, grown to disk_workers when the first file this thread
// opens is not in the page cache (always, with from_disk). Empty when memory was short before
// any thread started: the files are then better hashed on one thread, which needs less.
std::optional<bool> ListedFilesMatchInParallel(const std::string& version_directory,
                                               const Manifest& manifest,
                                               platform::UniqueFileHandle* launcher, size_t workers,
                                               size_t disk_workers, bool from_disk);

// Shared with the one-thread check (version_check.cc). Whether hex is the entry's digest; when
// not, refuses with the reason.
bool DigestMatches(const ManifestEntry& entry, const std::string& hex);
// Where the launcher's descriptor goes when this entry is the launcher and the caller keeps it.
platform::UniqueFileHandle* KeptFor(const ManifestEntry& entry,
                                    platform::UniqueFileHandle* launcher);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_PARALLEL_CHECK_H_
