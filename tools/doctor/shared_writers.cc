#include "shared_writers.h"

#include "fs/install_files.h"
#include "fs/path.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/writers.h"

namespace vornix::doctor {
namespace {

// Every program the players' component puts in the install root: each runs as whoever starts it.
constexpr const char* kPrograms[] = {"vornix-bootstrap", "vornix-doctor", "vornix-ready",
                                     "vornix-state",     "vornix-trust",  "vornix-update"};

// Files of the root that the programs read when they are there: whoever can write one can roll
// the player back (state.txt, state.bak, the channel's last serial), refuse every signed version
// (trust.txt, trust.sig) or keep the player from every update (the channel's address).
constexpr const char* kRootFiles[] = {kStateFile,          kStateBackupFile,    kTrustStatementFile,
                                      kTrustSignatureFile, kChannelAddressFile, kChannelSerialFile};

void Check(const std::string& path, platform::StickyDirectories sticky,
           std::vector<SharedWriter>& found) {
  std::vector<std::string> writers;
  if (platform::OtherWriters(path, writers, sticky) && !writers.empty()) {
    found.push_back({path, std::move(writers)});
  }
}

// Within the install a sticky bit protects nothing: a name that someone else creates there (a
// trust.sig, a state.new/, a file in a version) is the attack itself.
void CheckInside(const std::string& path, std::vector<SharedWriter>& found) {
  Check(path, platform::StickyDirectories::kCountsAsWritable, found);
}

void CheckTree(const std::string& directory, std::vector<SharedWriter>& found) {
  CheckInside(directory, found);
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(directory, entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = JoinPath(directory, entry.name);
    if (entry.is_directory) {
      CheckTree(path, found);
    } else {
      CheckInside(path, found);
    }
  }
}

}  // namespace

std::vector<SharedWriter> FindSharedWriters(const std::string& root) {
  std::vector<SharedWriter> found;
  // The directories above the root first, from the top: renaming any of them away replaces all.
  // A sticky one such as /tmp keeps others from renaming what they do not own there.
  std::vector<std::string> above;
  for (std::string directory = root; !directory.empty();) {
    above.push_back(directory);
    const size_t cut = directory.find_last_of(platform::PathSeparator());
    if (cut == std::string::npos) break;
    directory = directory.substr(0, cut);
  }
  if (!root.empty() && root[0] == platform::PathSeparator()) {
    above.push_back(std::string(1, platform::PathSeparator()));
  }
  for (auto it = above.rbegin(); it != above.rend(); ++it) {
    if (*it == root) {
      CheckInside(*it, found);
    } else {
      Check(*it, platform::StickyDirectories::kProtects, found);
    }
  }
  for (const char* program : kPrograms) {
    const std::string path = JoinPath(root, std::string(program) + platform::ExecutableSuffix());
    if (platform::PathExists(path)) CheckInside(path, found);
  }
  for (const char* file : kRootFiles) {
    const std::string path = JoinPath(root, file);
    if (platform::PathExists(path)) CheckInside(path, found);
  }
  // Every version, not only the baseline: an updater may place one that another user owns or can
  // write, and a promote makes it current.
  const std::string versions = JoinPath(root, kVersionsDirectoryName);
  if (!platform::PathExists(versions)) return found;
  CheckInside(versions, found);
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(versions, entries)) return found;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = JoinPath(versions, entry.name);
    if (entry.is_directory) {
      CheckTree(path, found);
    } else {
      CheckInside(path, found);
    }
  }
  return found;
}

}  // namespace vornix::doctor
