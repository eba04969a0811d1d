/*
 * Walks a version directory and sorts what it finds into files, directories and problems, then
 * checks the result against the manifest's rules. ListVersionDirectory has to run first;
 * CheckVersionFiles works purely on the listing it filled and does not touch the disk. Both append
 * to the same list of problems and carry on after a bad entry, so the publisher sees the faults
 * together instead of one per run. Paths are kept as "/" separated strings relative to the version
 * directory and become std::filesystem paths just for the system calls.
 */
#include "version_files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "fs/install_files.h"
#include "fs/path.h"
#include "fs/quote.h"
#include "manifest/manifest.h"
#include "manifest/path_rules.h"
#include "platform/path_text.h"

namespace vornix::publish {
namespace {

namespace fs = std::filesystem;

// Gives the second half of a sentence: the caller puts the quoted path and a blank in front.
// Directories and regular files are handled before it is called, so the default covers the
// remaining kinds, such as an unknown type.
std::string Describe(fs::file_type type) {
  switch (type) {
    case fs::file_type::symlink:
      return "is a symbolic link; a version holds only regular files, so copy the file in";
    case fs::file_type::fifo:
      return "is a FIFO, not a regular file or directory";
    case fs::file_type::socket:
      return "is a socket, not a regular file or directory";
    case fs::file_type::block:
    case fs::file_type::character:
      return "is a device, not a regular file or directory";
    default:
      return "is not a regular file or directory";
  }
}

// An empty prefix stands for the version directory itself, so a top-level name gets no leading
// slash: "" and "a.txt" give "a.txt", "bin" and "a.txt" give "bin/a.txt".
std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

}  // namespace

std::filesystem::path FileSystemPath(const std::string& path) {
  try {
    return fs::path(std::u8string(path.begin(), path.end()));
  } catch (const fs::filesystem_error&) {
    // Not UTF-8 (an unpaired surrogate on Windows): the path is passed on as it is and the
    // system call that follows refuses it.
    return fs::path(path);
  }
}

std::string PathString(const fs::path& path) {
  // u8string() gives a std::u8string, which does not convert to std::string, so the bytes are
  // copied over one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string AsciiLower(const std::string& text) {
  std::string lower = text;
  // Done by hand rather than with tolower, whose result depends on the locale. Bytes outside A to
  // Z stay as they are, so multi-byte UTF-8 characters come through whole.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string Quote(const std::string& text) {
  // Where the backslash separates a path's parts, it is shown as it is: a path reads as the
  // publisher typed it, as the other platform's tool shows its own.
  return QuoteForMessage(
      text, {.marks = platform::IsPathSeparator('\\') ? QuoteMarks::kHexPathSeparatorKept
                                                      : QuoteMarks::kHex});
}

bool ListVersionDirectory(const std::string& directory, VersionListing& listing) {
  std::error_code error;
  // is_directory follows links, so the version directory itself may be reached through a symbolic
  // link, unlike the entries below it. A missing path also ends here, as the error_code form
  // returns false instead of throwing.
  if (!fs::is_directory(FileSystemPath(directory), error)) {
    listing.problems.push_back(Quote(directory) + " is not a directory");
    return false;
  }
  // An explicit stack rather than recursion: the depth of the tree is the publisher's, not ours.
  std::vector<std::string> pending = {""};
  // Holds relative paths still to be read, the empty one being the version directory. Directories
  // come off in no useful order, which is why the results are sorted at the end.
  while (!pending.empty()) {
    std::string relative = std::move(pending.back());
    pending.pop_back();
    std::string absolute = relative.empty() ? directory : JoinPath(directory, relative);
    fs::directory_iterator it(FileSystemPath(absolute), error);
    // Failing to open the top directory leaves nothing to report on, so the call fails. A
    // subdirectory that cannot be opened becomes a problem and the walk goes on with the rest.
    if (error) {
      listing.problems.push_back(Quote(relative.empty() ? directory : relative) +
                                 " cannot be listed: " + error.message());
      if (relative.empty()) return false;
      continue;
    }
    // increment(error) is used because ++ would throw. When it fails the iterator becomes the end
    // iterator, so the loop stops and the test after it reports a listing cut short.
    for (; it != fs::directory_iterator(); it.increment(error)) {
      std::string name = PathString(it->path().filename());
      std::string path = Join(relative, name);
      // Skipped at the top level only: a sub/manifest.txt is an ordinary file and is listed.
      if (relative.empty() && (name == kManifestFile || name == kSignatureFile)) continue;
      // symlink_status does not follow links. A link to a directory is therefore reported instead
      // of entered, which keeps the walk from looping or leaving the version directory.
      fs::file_status status = it->symlink_status(error);
      if (error) {
        listing.problems.push_back(Quote(path) + " cannot be examined: " + error.message());
        error.clear();
        continue;
      }
      if (status.type() == fs::file_type::directory) {
        listing.directories.push_back(path);
        pending.push_back(path);
      } else if (status.type() == fs::file_type::regular) {
        uint64_t size = fs::file_size(it->path(), error);
        if (error) {
          listing.problems.push_back(Quote(path) + " cannot be examined: " + error.message());
          error.clear();
          continue;
        }
        listing.files.push_back({path, size});
      } else {
        listing.problems.push_back(Quote(path) + " " + Describe(status.type()));
      }
    }
    if (error) {
      listing.problems.push_back(Quote(relative.empty() ? directory : relative) +
                                 " cannot be listed to the end: " + error.message());
      error.clear();
    }
  }
  // Paths that fold to the same text are ordered by their exact bytes, so "README" comes before
  // "readme" and the result does not depend on the order the disk returned.
  std::sort(listing.files.begin(), listing.files.end(),
            [](const VersionFile& a, const VersionFile& b) {
              std::string lower_a = AsciiLower(a.path);
              std::string lower_b = AsciiLower(b.path);
              return lower_a != lower_b ? lower_a < lower_b : a.path < b.path;
            });
  std::sort(listing.directories.begin(), listing.directories.end());
  return true;
}

void CheckVersionFiles(VersionListing& listing) {
  for (const VersionFile& file : listing.files) {
    if (IsSafeManifestPath(file.path)) continue;
    // The rule is added only when ManifestPathProblem names one; otherwise the sentence ends after
    // "path rules".
    std::string problem = ManifestPathProblem(file.path);
    listing.problems.push_back(Quote(file.path) + " breaks the manifest path rules" +
                               (problem.empty() ? "" : ": it " + problem));
  }

  // On the case-insensitive disks the client is installed to, two such names are one file, and
  // a file whose name only differs in case from a directory cannot exist at all.
  std::map<std::string, std::string> seen;
  // The key is the folded path and the value the first spelling met. With a directory "bin" and a
  // file "BIN", both fold to "bin", the second insertion fails and the message names the two
  // spellings.
  auto check_clash = [&](const std::string& path) {
    auto [it, inserted] = seen.emplace(AsciiLower(path), path);
    if (!inserted) {
      listing.problems.push_back(Quote(it->second) + " and " + Quote(path) +
                                 " differ only in letter case");
    }
  };
  for (const std::string& directory : listing.directories) check_clash(directory);
  for (const VersionFile& file : listing.files) check_clash(file.path);

  for (std::string_view required : kRequiredManifestFiles) {
    std::string wanted(required);
    auto exact = std::find_if(listing.files.begin(), listing.files.end(),
                              [&](const VersionFile& file) { return file.path == wanted; });
    if (exact != listing.files.end()) continue;
    // Reached only when the exact name is absent. The folded search does not satisfy the
    // requirement; it just tells a misspelt letter case from a file that is not there.
    auto folded = std::find_if(
        listing.files.begin(), listing.files.end(),
        [&](const VersionFile& f) { return AsciiLower(f.path) == AsciiLower(wanted); });
    listing.problems.push_back(
        "required file " + Quote(wanted) + " is missing" +
        (folded == listing.files.end()
             ? ""
             : " (there is " + Quote(folded->path) + ", but the letter case must match exactly)"));
  }
}

}  // namespace vornix::publish
