// The rules of one listed file that both version checks apply (see listed_file.h).
#include "manifest/listed_file.h"

#include "base/refusal.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "platform/path_text.h"

namespace vornix {

std::string EntryDiskPath(const std::string& version_directory, const ManifestEntry& entry) {
  return JoinPath(version_directory, platform::EntryPathOnDisk(entry.path));
}

bool DigestMatches(const ManifestEntry& entry, const std::string& hex) {
  if (hex == entry.sha256) return true;
  Refuse([&] { return entry.path + ": digest does not match"; });
  return false;
}

platform::UniqueFileHandle* KeptFor(const ManifestEntry& entry,
                                    platform::UniqueFileHandle* launcher) {
  // The launcher is the entry whose descriptor a start keeps from its check to its start.
  return entry.path == kLauncherFile ? launcher : nullptr;
}

}  // namespace vornix
