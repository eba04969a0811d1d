/*
 * Lists the paths of an install that others can change, by asking platform::OtherWriters about one
 * path after another. FindSharedWriters goes from the top of the file system down to the root,
 * then to the programs, versions and the baseline version's tree. Check appends to one shared
 * vector, so the result keeps that order.
 */
#include "shared_writers.h"

#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/writers.h"

namespace vornix::doctor {
namespace {

// Every program the players' component puts in the install root: each runs as whoever starts it.
constexpr const char* kPrograms[] = {"vornix-bootstrap", "vornix-doctor", "vornix-ready",
                                     "vornix-state", "vornix-trust"};

// Adds an entry only when the query succeeds and names at least one writer.
void Check(const std::string& path, std::vector<SharedWriter>& found) {
  std::vector<std::string> writers;
  if (platform::OtherWriters(path, writers) && !writers.empty()) {
    found.push_back({path, std::move(writers)});
  }
}

// Depth first, each directory before its contents; one that cannot be listed has still been
// checked itself.
void CheckTree(const std::string& directory, std::vector<SharedWriter>& found) {
  Check(directory, found);
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(directory, entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = JoinPath(directory, entry.name);
    if (entry.is_directory) {
      CheckTree(path, found);
    } else {
      Check(path, found);
    }
  }
}

}  // namespace

std::vector<SharedWriter> FindSharedWriters(const std::string& root) {
  std::vector<SharedWriter> found;
  // The directories above the root first, from the top: renaming any of them away replaces all.
  std::vector<std::string> above;
  // Cuts one name off per turn: "/srv/game" gives "/srv/game" and "/srv", then the empty string
  // ends the loop. A path with no separator left, such as "C:", is kept and ends it too.
  for (std::string directory = root; !directory.empty();) {
    above.push_back(directory);
    const size_t cut = directory.find_last_of(platform::PathSeparator());
    if (cut == std::string::npos) break;
    directory = directory.substr(0, cut);
  }
  // The loop stops at the empty string and so never reaches "/" from below; it is added last to
  // come first in the reversed walk.
  if (!root.empty() && root[0] == platform::PathSeparator()) {
    above.push_back(std::string(1, platform::PathSeparator()));
  }
  for (auto it = above.rbegin(); it != above.rend(); ++it) Check(*it, found);
  for (const char* program : kPrograms) {
    const std::string path = JoinPath(root, std::string(program) + platform::ExecutableSuffix());
    if (platform::PathExists(path)) Check(path, found);
  }
  const std::string versions = JoinPath(root, "versions");
  // Only the directory itself: of the versions in it, the baseline alone is walked.
  if (platform::PathExists(versions)) Check(versions, found);
  const std::string baseline = VersionDirectory(root, kBaselineSequence);
  if (platform::PathExists(baseline)) CheckTree(baseline, found);
  return found;
}

}  // namespace vornix::doctor
