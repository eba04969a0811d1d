#ifndef VORNIX_TOOLS_PUBLISH_VERSION_FILES_H_
#define VORNIX_TOOLS_PUBLISH_VERSION_FILES_H_

// What a version directory holds, as the publisher's tool lists it: the files a manifest may name,
// and every entry that does not belong.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vornix::publish {

struct VersionFile {
  std::string path;  // relative to the version directory, "/" separated
  uint64_t size = 0;
};

// What lies below a version directory, apart from its own top-level manifest.txt and
// manifest.sig. Only regular files and real directories belong in a version: every symbolic
// link and special file is reported in problems, each naming the entry.
struct VersionListing {
  std::vector<VersionFile> files;        // sorted by lower-cased path, as a manifest lists them
  std::vector<std::string> directories;  // relative paths of the directories below
  std::vector<std::string> problems;
};

// False only when directory itself cannot be listed (problems then says why).
bool ListVersionDirectory(const std::string& directory, VersionListing& listing);

// Adds to problems every file whose path the manifest path rules refuse (with the rule), every
// two paths that differ only in letter case, and every required file that is missing.
void CheckVersionFiles(VersionListing& listing);

// A path of the layer's string form (UTF-8; WTF-8 on Windows) as std::filesystem takes it, and
// back. Given a plain std::string, std::filesystem on Windows reads it in the ANSI code page, which
// turns every other character into another name.
std::filesystem::path FileSystemPath(const std::string& path);
std::string PathString(const std::filesystem::path& path);

// ASCII-only lower-casing, the folding the manifest order is defined by.
std::string AsciiLower(const std::string& text);

// A path as it can be shown safely in a message: quoted, with bytes outside printable ASCII, '"'
// and (on Linux, where a name may hold one) a backslash escaped as \xNN. On Windows a backslash,
// the separator there, is shown as it is.
std::string Quote(const std::string& text);

}  // namespace vornix::publish

#endif  // VORNIX_TOOLS_PUBLISH_VERSION_FILES_H_
