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

}  // namespace vornix

#endif  // VORNIX_MANIFEST_PARALLEL_CHECK_H_
