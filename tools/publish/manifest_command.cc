#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "base/refusal.h"
#include "command_support.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/manifest.h"
#include "manifest/parser.h"
#include "manifest/signed_manifest.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "publish_tool.h"
#include "publisher/writer.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

// Below this the hashing is over before a progress line would be read.
constexpr uint64_t kProgressThresholdBytes = 256ULL << 20;

// One decimal is kept, so 1610612736 bytes gives "1.5 GiB". The largest 64-bit count gives
// "17179869184.0 GiB", 17 characters, which fits the buffer.
std::string Gibibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f GiB", static_cast<double>(bytes) / (1ULL << 30));
  return text;
}

// One line on a terminal that rewrites itself while many bytes are hashed.
class Progress {
 public:
  Progress(uint64_t total_bytes, size_t total_files)
      : enabled_(total_bytes > kProgressThresholdBytes && platform::StandardErrorIsTerminal()),
        total_bytes_(total_bytes),
        total_files_(total_files) {}
  // Blanks the line and returns to its start, so that what is printed next, a refusal included,
  // does not land on top of the progress text.
  ~Progress() {
    if (enabled_ && shown_) std::cerr << "\r" << std::string(72, ' ') << "\r" << std::flush;
  }

  // files_done and bytes_done count finished work, so the caller reports before each file and once
  // more after the last.
  void Update(size_t files_done, uint64_t bytes_done) {
    if (!enabled_) return;
    // total_bytes_ cannot be zero here, since enabled_ requires a total above the threshold. With
    // 536870912 of 1073741824 bytes done the result is 50.
    int percent = static_cast<int>(bytes_done * 100 / total_bytes_);
    // Redraws when the whole percentage changes, so thousands of small files do not flood the
    // terminal.
    if (shown_ && percent == last_percent_) return;
    last_percent_ = percent;
    shown_ = true;
    std::cerr << "\rhashing: " << percent << "% (" << Gibibytes(bytes_done) << " of "
              << Gibibytes(total_bytes_) << ", " << files_done << " of " << total_files_
              << " files)" << std::flush;
  }

 private:
  bool enabled_;
  uint64_t total_bytes_;
  size_t total_files_;
  int last_percent_ = -1;
  bool shown_ = false;
};

// The manifest holds every rule of the format; parsing a trial text is how the tool asks them,
// so that no rule has a second implementation here.
bool ManifestIsAccepted(const Manifest& manifest, uint64_t min_bootstrap, std::string& reason) {
  // Catches the parser's reasons for the refusal message; it must exist before ParseManifest runs.
  RefusalListener refusals;
  Manifest parsed;
  if (ParseManifest(ToBytes(FormatManifest(manifest, min_bootstrap)), parsed)) return true;
  reason = refusals.Joined("the manifest format refuses it");
  return false;
}

}  // namespace

extern const char kManifestHelp[] =
    R"(usage: vornix-publish manifest DIR --sequence N --version A.B.C.D [--min-bootstrap 0|1]

Writes DIR/manifest.txt listing every regular file below DIR (except DIR/manifest.txt and
DIR/manifest.sig) with its size and SHA-256 digest, in the order manifests require.
  --sequence N        the version's sequence number: a plain decimal above 0, normally the
                      name of DIR (versions/N)
  --version A.B.C.D   the version text, four numbers from 0 to 65535
  --min-bootstrap L   the lowest bootstrap level that may run the version (default 1)
Refuses, and writes nothing, when a path breaks the manifest path rules, two paths differ only
in letter case, an entry is a symbolic link or not a regular file or directory, a required file
(vornix.tarnwick.exe, resources/app.asar, updater.exe, launcher.exe) is missing, or there are
too many files or bytes, or when N differs from the name of DIR where that name is a number.
Warns when the bootstrap of launcher.exe's platform would not start it: an MZ image is a Windows
version's launcher, an ELF program or #! script a Linux version's, which must be executable (the
manifest cannot carry file modes). An existing manifest.txt is replaced; sign the directory again
after.
)";

int RunManifest(const ParsedArguments& arguments) {
  const std::string command = "manifest";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  if (!RequireOptions(arguments, {"sequence", "version"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];

  std::vector<std::string> problems;
  Manifest manifest;
  manifest.version = arguments.options.at("version");
  uint64_t min_bootstrap = kBootstrapVersion;
  bool sequence_parsed =
      ParseSequenceOption(arguments.options.at("sequence"), manifest.sequence, error);
  if (!sequence_parsed) problems.push_back(error);
  if (uint64_t named = 0;
      sequence_parsed && SequenceOfDirectoryName(directory, named) && named != manifest.sequence) {
    problems.push_back("--sequence " + std::to_string(manifest.sequence) +
                       " differs from the directory's name " + std::to_string(named) +
                       ": the bootstrap runs a version only from versions/<its sequence>; give "
                       "--sequence " +
                       std::to_string(named) + ", or rename the directory to " +
                       std::to_string(manifest.sequence));
  }
  if (auto it = arguments.options.find("min-bootstrap"); it != arguments.options.end()) {
    if (!ParseDecimalU64(it->second, min_bootstrap)) {
      problems.push_back("--min-bootstrap " + Quote(it->second) + " is not a decimal number");
    }
  }
  {
    // Only the header is on trial here: the required files stand in for the real listing, and a
    // sequence already found wrong stands aside so that the version is judged too.
    Manifest header = manifest;
    if (!sequence_parsed) header.sequence = 1;
    for (std::string_view path : kRequiredManifestFiles) {
      header.entries.push_back({std::string(path), std::string(64, '0'), 0});
    }
    std::sort(header.entries.begin(), header.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    std::string reason;
    if (!ManifestIsAccepted(header, min_bootstrap, reason)) {
      problems.push_back("--sequence, --version or --min-bootstrap: " + reason);
    }
  }

  VersionListing listing;
  if (!ListVersionDirectory(directory, listing)) {
    problems.insert(problems.end(), listing.problems.begin(), listing.problems.end());
    return RefusedWithProblems(command, "refused, nothing written:", problems);
  }
  CheckVersionFiles(listing);
  problems.insert(problems.end(), listing.problems.begin(), listing.problems.end());
  if (!problems.empty()) {
    return RefusedWithProblems(command, "refused, nothing written:", problems);
  }

  uint64_t total_bytes = 0;
  for (const VersionFile& file : listing.files) {
    manifest.entries.push_back({file.path, std::string(64, '0'), file.size});
    total_bytes += file.size;
  }
  // The count and byte limits are tested before a single file is hashed.
  if (std::string reason; !ManifestIsAccepted(manifest, min_bootstrap, reason)) {
    return RefusedWithProblems(
        command, "refused, nothing written:", {"the listing breaks a manifest rule: " + reason});
  }

  {
    Progress progress(total_bytes, manifest.entries.size());
    uint64_t bytes_done = 0;
    RefusalListener refusals;
    for (size_t i = 0; i < manifest.entries.size(); ++i) {
      ManifestEntry& entry = manifest.entries[i];
      progress.Update(i, bytes_done);
      refusals.Clear();
      if (!Sha256FileHex(JoinPath(directory, entry.path), entry.size, entry.sha256)) {
        return RefusedWithProblems(
            command, "refused, nothing written:",
            {Quote(entry.path) + " cannot be hashed: " + refusals.Joined("read failed") +
             " (did it change while the manifest was made?)"});
      }
      bytes_done += entry.size;
    }
    progress.Update(manifest.entries.size(), bytes_done);
  }

  std::string text = FormatManifest(manifest, min_bootstrap);
  ByteBuffer bytes = ToBytes(text);
  {
    RefusalListener refusals;
    Manifest parsed;
    if (!ParseManifest(bytes, parsed) || parsed.sequence != manifest.sequence ||
        parsed.entries.size() != manifest.entries.size()) {
      return Refused(command, "refused, nothing written: the finished manifest does not parse: " +
                                  refusals.Joined("it does not read back as written"));
    }
  }

  const std::string manifest_path = JoinPath(directory, kManifestFile);
  const std::string signature_path = JoinPath(directory, kSignatureFile);
  ByteBuffer old_bytes;
  bool unchanged = ReadWholeFile(manifest_path, old_bytes, kMaxManifestBytes) && old_bytes == bytes;
  if (!unchanged && !ReplaceFile(manifest_path, bytes, error)) {
    return Refused(command, "refused: " + error);
  }
  std::cout << manifest_path << (unchanged ? ": unchanged" : ": written") << " (sequence "
            << manifest.sequence << ", version " << manifest.version << ", "
            << manifest.entries.size() << " files, " << total_bytes << " bytes)\n";
  if (!unchanged && platform::PathExists(signature_path)) {
    std::cout << "The old " << signature_path
              << " does not match the new manifest: sign the directory again.\n";
  }
  WarnIfLauncherCannotStart(command, directory);
  return kExitSuccess;
}

}  // namespace vornix::publish
