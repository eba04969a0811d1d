#include "publish_tool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "command_line.h"
#include "fs/file_io.h"
#include "fs/path.h"
#include "fs/sha256.h"
#include "launcher_check.h"
#include "manifest/key_blob.h"
#include "manifest/key_fingerprint.h"
#include "manifest/manifest.h"
#include "manifest/parser.h"
#include "manifest/signed_manifest.h"
#include "manifest/version_check.h"
#include "manifest/writer.h"
#include "platform/file.h"
#include "platform/rsa_signing.h"
#include "platform/secret_file.h"
#include "platform/terminal.h"
#include "refusal_collector.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

namespace fs = std::filesystem;

constexpr char kToolName[] = "vornix-publish";
// Key files are a few kilobytes; anything far larger is not a key.
constexpr uint64_t kKeyFileLimit = 1 << 20;
// Below this the hashing is over before a progress line would be read.
constexpr uint64_t kProgressThresholdBytes = 256ULL << 20;
// A refusal lists this many problems and then only counts the rest.
constexpr size_t kMaxProblemsShown = 50;

constexpr char kToolHelp[] = R"(usage: vornix-publish <command> [options]

Makes the publisher's signing key, writes and signs the manifest of a version directory, and
checks a version directory the way the bootstrap does.

commands:
  keygen    make a new RSA-2048 signing key and the key blob the bootstrap is built with
  keyblob   turn a PEM public key into the 283-byte key blob
  manifest  write DIR/manifest.txt, listing every file of a version directory
  sign      write DIR/manifest.sig, the signature of DIR/manifest.txt
  verify    check a version directory: signature, manifest and every listed file

"vornix-publish <command> --help" describes a command; "vornix-publish --version" prints the
version and the fingerprint of the key built into this program (commands use the key files they
are given, and print the fingerprint of each).
Exit codes: 0 success, 1 refused, 2 usage error.
)";

constexpr char kKeygenHelp[] =
    R"(usage: vornix-publish keygen --private-key FILE --public-key FILE --blob FILE

Makes a new RSA-2048 key pair (public exponent 65537) and writes:
  --private-key FILE  the private key, unencrypted PKCS #8 PEM, created readable by its owner
                      alone (mode 0600; on Windows an access list that grants this user
                      alone). It signs every version: keep it offline and never ship it.
  --public-key FILE   the public key, PEM
  --blob FILE         the 283-byte key blob; build the bootstrap with
                      -DVORNIX_PUBLIC_KEY_BLOB=FILE to trust this key
No file is overwritten: keygen refuses when any of the three exists.
)";

constexpr char kKeyblobHelp[] = R"(usage: vornix-publish keyblob PUBLIC_PEM OUT_BLOB

Writes OUT_BLOB, the 283-byte key blob of the PEM public key PUBLIC_PEM, for
-DVORNIX_PUBLIC_KEY_BLOB. The key must be RSA-2048 with an exponent of at most three bytes
(65537 is the usual one). OUT_BLOB must not exist yet.
)";

constexpr char kManifestHelp[] =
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

constexpr char kSignHelp[] = R"(usage: vornix-publish sign DIR --private-key FILE

Writes DIR/manifest.sig, the PKCS #1 v1.5 SHA-256 signature of the exact bytes of
DIR/manifest.txt, made with the PEM private key FILE (RSA-2048, unencrypted). Refuses a manifest
the bootstrap would not accept. An existing manifest.sig is replaced.
)";

constexpr char kVerifyHelp[] = R"(usage: vornix-publish verify DIR --public-key FILE [--sequence N]

Checks DIR as the bootstrap checks a version directory: the signature of manifest.txt under the
public key FILE (PEM, or the 283-byte key blob), the manifest's format, its sequence, and the
size and SHA-256 digest of every listed file. The sequence must equal --sequence N, or the name
of DIR when that is a number. Says which rule and which file when it refuses, and warns when
the bootstrap of launcher.exe's platform (MZ: Windows; ELF or #!: Linux) would not start it.
)";

int Usage(const std::string& command, const std::string& message) {
  std::cerr << kToolName << " " << command << ": " << message << "\n"
            << "Try \"" << kToolName << " " << command << " --help\".\n";
  return kExitUsage;
}

int Refused(const std::string& command, const std::string& message) {
  std::cerr << kToolName << " " << command << ": " << message << "\n";
  return kExitRefused;
}

int RefusedWithProblems(const std::string& command, const std::string& headline,
                        const std::vector<std::string>& problems) {
  std::cerr << kToolName << " " << command << ": " << headline << "\n";
  for (size_t i = 0; i < problems.size() && i < kMaxProblemsShown; ++i) {
    std::cerr << "  " << problems[i] << "\n";
  }
  if (problems.size() > kMaxProblemsShown) {
    std::cerr << "  ... and " << problems.size() - kMaxProblemsShown << " more\n";
  }
  return kExitRefused;
}

// Reads a file the publisher names (a key), following links as any command-line tool does.
bool ReadInputFile(const std::string& path, std::string& text, std::string& error) {
  const fs::path file = FileSystemPath(path);
  std::error_code code;
  if (!fs::is_regular_file(file, code)) {
    error = Quote(path) + (fs::exists(file, code) ? " is not a regular file" : " does not exist");
    return false;
  }
  uint64_t size = fs::file_size(file, code);
  if (code || size > kKeyFileLimit) {
    error = Quote(path) + (code ? " cannot be read: " + code.message() : " is too large for a key");
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = Quote(path) + " cannot be read";
    return false;
  }
  text = std::move(content);
  return true;
}

ByteBuffer ToBytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

// Replaces whatever file is at path with bytes. The old file goes first, so the new one is made
// by WriteNewFile like every file of the project and is never written in place.
bool ReplaceFile(const std::string& path, const ByteBuffer& bytes, std::string& error) {
  std::error_code code;
  const fs::path file = FileSystemPath(path);
  fs::file_status status = fs::symlink_status(file, code);
  if (status.type() == fs::file_type::directory) {
    error = Quote(path) + " is a directory";
    return false;
  }
  if (fs::exists(status) && !fs::remove(file, code)) {
    error = Quote(path) + " cannot be removed: " + code.message();
    return false;
  }
  RefusalCollector refusals;
  if (!WriteNewFile(path, bytes)) {
    error = Quote(path) + " cannot be written: " + refusals.Joined("write failed");
    return false;
  }
  return true;
}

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
  ~Progress() {
    if (enabled_ && shown_) std::cerr << "\r" << std::string(72, ' ') << "\r" << std::flush;
  }

  void Update(size_t files_done, uint64_t bytes_done) {
    if (!enabled_) return;
    int percent = static_cast<int>(bytes_done * 100 / total_bytes_);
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

// The sequence a version directory is named by, when its name is a number.
bool SequenceOfDirectoryName(const std::string& directory, uint64_t& sequence) {
  std::error_code code;
  fs::path path = fs::absolute(FileSystemPath(directory), code).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  uint64_t value = 0;
  if (!ParseDecimalU64(PathString(path.filename()), value)) return false;
  sequence = value;
  return true;
}

std::string Fingerprint(const ByteBuffer& blob) { return KeyFingerprint(blob.data(), blob.size()); }

// The bootstrap starts launcher.exe directly, and a manifest records no file modes: a copy that
// lost its execute bit, or is no program at all, verifies, and then every install rolls back
// from it.
void WarnIfLauncherCannotStart(const std::string& command, const std::string& directory) {
  std::string reason;
  std::string advice;
  if (!LauncherWouldNotStart(directory, reason, advice)) return;
  std::cerr << kToolName << " " << command << ": warning: " << reason << "\n  " << advice << "\n";
}

bool ParseSequenceOption(const std::string& text, uint64_t& sequence, std::string& error) {
  if (!ParseDecimalU64(text, sequence)) {
    error = "--sequence " + Quote(text) +
            " is not a plain decimal number (digits only, no sign, no leading zero)";
    return false;
  }
  return true;
}

bool RequireOptions(const ParsedArguments& arguments, const std::vector<std::string>& names,
                    std::string& error) {
  for (const std::string& name : names) {
    if (arguments.options.count(name) == 0) {
      error = "--" + name + " is required";
      return false;
    }
  }
  return true;
}

int RunKeygen(const ParsedArguments& arguments) {
  const std::string command = "keygen";
  std::string error;
  if (!arguments.positionals.empty()) return Usage(command, "takes no positional arguments");
  if (!RequireOptions(arguments, {"private-key", "public-key", "blob"}, error)) {
    return Usage(command, error);
  }
  const std::string& private_path = arguments.options.at("private-key");
  const std::string& public_path = arguments.options.at("public-key");
  const std::string& blob_path = arguments.options.at("blob");
  if (private_path == public_path || private_path == blob_path || public_path == blob_path) {
    return Usage(command, "the three files must be different");
  }
  std::vector<std::string> existing;
  for (const std::string* path : {&private_path, &public_path, &blob_path}) {
    if (platform::PathExists(*path)) existing.push_back(Quote(*path) + " already exists");
  }
  if (!existing.empty()) {
    return RefusedWithProblems(command, "refused: keygen never overwrites a key", existing);
  }

  RefusalCollector refusals;
  std::string private_pem;
  std::string public_pem;
  ByteBuffer blob;
  if (!platform::GenerateRsaKeyPair(kPublicKeyBitLength, private_pem, public_pem) ||
      !PublicKeyBlobFromPem(public_pem, blob)) {
    return Refused(command, "refused: " + refusals.Joined("key generation failed"));
  }
  refusals.Clear();
  if (!platform::WriteNewSecretFile(private_path, private_pem)) {
    return Refused(command, "refused: private key " + Quote(private_path) + ": " +
                                refusals.Joined("cannot be written"));
  }
  std::vector<std::string> written = {private_path};
  auto undo = [&] {
    std::error_code code;
    for (const std::string& path : written) fs::remove(FileSystemPath(path), code);
  };
  for (const auto& [path, bytes] :
       {std::pair{&public_path, ToBytes(public_pem)}, std::pair{&blob_path, blob}}) {
    refusals.Clear();
    if (!WriteNewFile(*path, bytes)) {
      undo();
      return Refused(command, "refused: " + Quote(*path) + " cannot be written: " +
                                  refusals.Joined("write failed") + "; no key was kept");
    }
    written.push_back(*path);
  }
  std::cout << "private key: " << private_path
            << " (readable by its owner alone; keep it offline, never ship it)\n"
            << "public key:  " << public_path << "\n"
            << "key blob:    " << blob_path << " (" << blob.size() << " bytes)\n"
            << "fingerprint: " << Fingerprint(blob) << "\n"
            << "Build the bootstrap with -DVORNIX_PUBLIC_KEY_BLOB=" << blob_path
            << " to trust this key.\n";
  return kExitSuccess;
}

int RunKeyblob(const ParsedArguments& arguments) {
  const std::string command = "keyblob";
  if (!arguments.options.empty()) return Usage(command, "takes no options");
  if (arguments.positionals.size() != 2) return Usage(command, "needs PUBLIC_PEM and OUT_BLOB");
  const std::string& pem_path = arguments.positionals[0];
  const std::string& blob_path = arguments.positionals[1];
  std::string pem;
  std::string error;
  if (!ReadInputFile(pem_path, pem, error)) return Refused(command, "refused: " + error);
  RefusalCollector refusals;
  ByteBuffer blob;
  if (!PublicKeyBlobFromPem(pem, blob)) {
    return Refused(command, "refused: " + Quote(pem_path) + ": " +
                                refusals.Joined("not a usable RSA public key"));
  }
  if (platform::PathExists(blob_path)) {
    return Refused(command, "refused: " + Quote(blob_path) + " already exists");
  }
  refusals.Clear();
  if (!WriteNewFile(blob_path, blob)) {
    return Refused(command, "refused: " + Quote(blob_path) +
                                " cannot be written: " + refusals.Joined("write failed"));
  }
  std::cout << "key blob: " << blob_path << " (" << blob.size() << " bytes)\n"
            << "fingerprint: " << Fingerprint(blob) << "\n";
  return kExitSuccess;
}

// The manifest holds every rule of the format; parsing a trial text is how the tool asks them,
// so that no rule has a second implementation here.
bool ManifestIsAccepted(const Manifest& manifest, uint64_t min_bootstrap, std::string& reason) {
  RefusalCollector refusals;
  Manifest parsed;
  if (ParseManifest(ToBytes(FormatManifest(manifest, min_bootstrap)), parsed)) return true;
  reason = refusals.Joined("the manifest format refuses it");
  return false;
}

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
    RefusalCollector refusals;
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
    RefusalCollector refusals;
    Manifest parsed;
    if (!ParseManifest(bytes, parsed) || parsed.sequence != manifest.sequence ||
        parsed.entries.size() != manifest.entries.size()) {
      return Refused(command, "refused, nothing written: the finished manifest does not parse: " +
                                  refusals.Joined("it does not read back as written"));
    }
  }

  const std::string manifest_path = JoinPath(directory, "manifest.txt");
  const std::string signature_path = JoinPath(directory, "manifest.sig");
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

int RunSign(const ParsedArguments& arguments) {
  const std::string command = "sign";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  if (!RequireOptions(arguments, {"private-key"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];
  const std::string& key_path = arguments.options.at("private-key");

  std::string private_pem;
  if (!ReadInputFile(key_path, private_pem, error)) return Refused(command, "refused: " + error);
  RefusalCollector refusals;
  ByteBuffer blob;
  if (!PublicKeyBlobFromPrivatePem(private_pem, blob)) {
    return Refused(command, "refused: " + Quote(key_path) + ": " +
                                refusals.Joined("not a usable RSA private key"));
  }

  const std::string manifest_path = JoinPath(directory, "manifest.txt");
  ByteBuffer text;
  refusals.Clear();
  if (!platform::PathExists(manifest_path)) {
    return Refused(command, "refused: " + Quote(manifest_path) +
                                " does not exist: write it first with \"" + kToolName +
                                " manifest " + directory + " --sequence N --version A.B.C.D\"");
  }
  if (!ReadWholeFile(manifest_path, text, kMaxManifestBytes)) {
    return Refused(command,
                   "refused: " + Quote(manifest_path) + ": " + refusals.Joined("cannot be read"));
  }
  Manifest manifest;
  refusals.Clear();
  if (!ParseManifest(text, manifest)) {
    return Refused(command, "refused: " + Quote(manifest_path) +
                                " would be refused by the bootstrap: " +
                                refusals.Joined("it breaks the manifest format"));
  }

  refusals.Clear();
  ByteBuffer signature;
  if (!platform::SignRsaSha256(private_pem, text.data(), text.size(), signature)) {
    return Refused(command, "refused: " + refusals.Joined("signing failed"));
  }
  // Proving the new signature with the same check the bootstrap runs catches a key or signer
  // that would make every install refuse the version.
  refusals.Clear();
  if (signature.size() != kSignatureBytes ||
      !VerifyManifestSignatureWithKey(blob.data(), blob.size(), text, signature)) {
    return Refused(command, "refused: the new signature does not verify: " +
                                refusals.Joined("signature check failed"));
  }
  const std::string signature_path = JoinPath(directory, "manifest.sig");
  if (!ReplaceFile(signature_path, signature, error)) return Refused(command, "refused: " + error);
  std::cout << signature_path << ": written (sequence " << manifest.sequence << ", version "
            << manifest.version << ", " << manifest.entries.size() << " files)\n"
            << "key fingerprint: " << Fingerprint(blob) << "\n";
  if (uint64_t named = 0; SequenceOfDirectoryName(directory, named) && named != manifest.sequence) {
    std::cout << "Note: the manifest names sequence " << manifest.sequence
              << " but the directory is named " << named
              << "; the bootstrap runs it only from versions/" << manifest.sequence << ".\n";
  }
  return kExitSuccess;
}

int RunVerify(const ParsedArguments& arguments) {
  const std::string command = "verify";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  if (!RequireOptions(arguments, {"public-key"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];
  const std::string& key_path = arguments.options.at("public-key");

  uint64_t sequence = 0;
  if (auto it = arguments.options.find("sequence"); it != arguments.options.end()) {
    if (!ParseSequenceOption(it->second, sequence, error)) return Usage(command, error);
  } else if (!SequenceOfDirectoryName(directory, sequence)) {
    return Usage(command, "the name of " + Quote(directory) +
                              " is not a sequence number; give --sequence N");
  }

  std::string key_text;
  if (!ReadInputFile(key_path, key_text, error)) return Refused(command, "refused: " + error);
  ByteBuffer blob;
  RefusalCollector refusals;
  // PEM may carry text before its armour line; a blob is binary and never holds one.
  if (key_text.find("-----BEGIN ") != std::string::npos) {
    if (!PublicKeyBlobFromPem(key_text, blob)) {
      return Refused(command, "refused: " + Quote(key_path) + ": " +
                                  refusals.Joined("not a usable RSA public key"));
    }
  } else {
    // A key blob goes to the library as it is: its checks of the header are the bootstrap's.
    blob = ToBytes(key_text);
  }

  refusals.Clear();
  if (!VerifyVersionDirectory(directory, sequence, blob.data(), blob.size())) {
    return RefusedWithProblems(
        command,
        Quote(directory) + " is refused as version " + std::to_string(sequence) +
            " under the key " + Quote(key_path) + " (fingerprint " + Fingerprint(blob) + "):",
        refusals.reasons().empty() ? std::vector<std::string>{"verification failed"}
                                   : refusals.reasons());
  }

  Manifest manifest;
  LoadSignedManifestWithKey(blob.data(), blob.size(), JoinPath(directory, "manifest.txt"),
                            JoinPath(directory, "manifest.sig"), manifest);
  uint64_t total_bytes = 0;
  std::set<std::string> listed;
  for (const ManifestEntry& entry : manifest.entries) {
    total_bytes += entry.size;
    listed.insert(entry.path);
  }
  std::cout << directory << ": verified as version " << sequence << " (version " << manifest.version
            << ", " << manifest.entries.size() << " files, " << total_bytes << " bytes)\n"
            << "key: " << key_path << " (fingerprint " << Fingerprint(blob) << ")\n";
  VersionListing listing;
  if (ListVersionDirectory(directory, listing)) {
    for (const VersionFile& file : listing.files) {
      if (listed.count(file.path) == 0) {
        std::cout << "Note: " << Quote(file.path) << " is not listed; the bootstrap ignores it.\n";
      }
    }
  }
  WarnIfLauncherCannotStart(command, directory);
  return kExitSuccess;
}

struct Command {
  const char* name;
  const char* help;
  std::set<std::string> options;
  int (*run)(const ParsedArguments&);
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"keygen", kKeygenHelp, {"private-key", "public-key", "blob"}, RunKeygen},
      {"keyblob", kKeyblobHelp, {}, RunKeyblob},
      {"manifest", kManifestHelp, {"sequence", "version", "min-bootstrap"}, RunManifest},
      {"sign", kSignHelp, {"private-key"}, RunSign},
      {"verify", kVerifyHelp, {"public-key", "sequence"}, RunVerify},
  };
  return commands;
}

}  // namespace

int RunPublishTool(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kToolHelp;
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kToolHelp;
    return kExitSuccess;
  }
  if (args[0] == "--version" && args.size() == 1) {
    std::cout << ToolVersionText(kToolName);
    return kExitSuccess;
  }
  auto command = std::find_if(Commands().begin(), Commands().end(),
                              [&](const Command& c) { return args[0] == c.name; });
  if (command == Commands().end()) {
    std::cerr << kToolName << ": unknown command " << Quote(args[0]) << "\n\n" << kToolHelp;
    return kExitUsage;
  }
  ParsedArguments arguments;
  std::string error;
  if (!ParseArguments(std::vector<std::string>(args.begin() + 1, args.end()), command->options,
                      arguments, error)) {
    return Usage(command->name, error);
  }
  if (arguments.help) {
    std::cout << command->help;
    return kExitSuccess;
  }
  return command->run(arguments);
}

}  // namespace vornix::publish
