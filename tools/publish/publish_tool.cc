/*
 * Carries out the publisher's command line: making keys, writing, signing and verifying version
 * manifests, and signing and showing trust statements. RunPublishTool finds the command in a
 * table, has its arguments parsed against the options that row allows, and runs its function,
 * whose result is the exit code. The commands share helpers for reading keys, replacing files and
 * reporting refusals. Library calls return a bool while a RefusalCollector gathers their reasons,
 * so a collector is created before such calls and cleared between steps. Signing commands verify
 * their own output before it replaces a file on disk.
 */
#include "publish_tool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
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
#include "manifest/trust.h"
#include "manifest/trust_statement.h"
#include "manifest/version_check.h"
#include "manifest/writer.h"
#include "platform/file.h"
#include "platform/rsa_signing.h"
#include "platform/secret_file.h"
#include "platform/terminal.h"
#include "refusal_collector.h"
#include "tool_version.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

namespace fs = std::filesystem;

// Begins each line of error output that names the tool, and is part of the hints that quote a
// command to type.
constexpr char kToolName[] = "vornix-publish";
// Key files are a few kilobytes; anything far larger is not a key.
constexpr uint64_t kKeyFileLimit = 1 << 20;
// Below this the hashing is over before a progress line would be read.
constexpr uint64_t kProgressThresholdBytes = 256ULL << 20;
// A refusal lists this many problems and then only counts the rest.
constexpr size_t kMaxProblemsShown = 50;

// The command list here is plain text apart from the table in Commands(), so a new command has to
// be entered in both.
constexpr char kToolHelp[] = R"(usage: vornix-publish <command> [options]

Makes the publisher's signing key, writes and signs the manifest of a version directory, and
checks a version directory the way the bootstrap does.

commands:
  keygen    make a new RSA-2048 signing key and the key blob the bootstrap is built with
  keyblob   turn a PEM public key into the 283-byte key blob
  manifest  write DIR/manifest.txt, listing every file of a version directory
  sign      write DIR/manifest.sig, the signature of DIR/manifest.txt
  verify    check a version directory: signature, manifest and every listed file
  root-keygen  make the root key that signs trust statements (keep it offline)
  trust-sign   write a trust statement (which signing keys count, each up to its cap) and sign it
  trust-show   print a trust statement and check its signature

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

// The defaults, limits and file names in this text are written by hand. A change to
// kBootstrapVersion or kRequiredManifestFiles does not reach it.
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
                             [--root-key FILE --trust STATEMENT_DIR]

Checks DIR as the bootstrap checks a version directory: the signature of manifest.txt under the
public key FILE (PEM, or the 283-byte key blob), the manifest's format, its sequence, and the
size and SHA-256 digest of every listed file. The sequence must equal --sequence N, or the name
of DIR when that is a number. Says which rule and which file when it refuses, and warns when
the bootstrap of launcher.exe's platform (MZ: Windows; ELF or #!: Linux) would not start it.
With --root-key (the root key's PEM public key or blob) and --trust, DIR is judged as a bootstrap
built with both keys judges it beside STATEMENT_DIR/trust.txt and trust.sig: under the keys and
caps of that statement when there is one, the public key FILE alone when there is none, and
refused when it is present but does not verify.
)";

constexpr char kRootKeygenHelp[] =
    R"(usage: vornix-publish root-keygen --private-key FILE --public-key FILE --blob FILE

Makes the root key: an RSA-2048 key pair like keygen's, whose private half signs trust statements
only, never a version. Make it on a machine that never touches a network, keep the private key
there and on one offline copy (docs/publish.md, "Key ceremony"). Build the bootstrap, the doctor
and the client library with -DVORNIX_ROOT_KEY_BLOB=FILE (the --blob file) beside
-DVORNIX_PUBLIC_KEY_BLOB. No file is overwritten.
)";

// --root-key means the private key here, while verify and trust-show take the public half under
// the same option name.
constexpr char kTrustSignHelp[] =
    R"(usage: vornix-publish trust-sign OUT_DIR --root-key FILE --serial N CAP:KEY...

Writes OUT_DIR/trust.txt, the statement that exactly the listed signing keys count, each for
manifests whose sequence is at most CAP, and OUT_DIR/trust.sig, its signature made with the root
key's PEM private key FILE. Hand both to the updater, which installs them with the client
library's vornix_trust_install (or vornix-trust install).
  --serial N  the statement's serial, from 1; an install takes only a higher serial than the
              statement it holds, so give each new statement the next number
  CAP:KEY     KEY is a PEM public key or a 283-byte key blob; CAP is the highest sequence the
              key may sign (a leaked key is capped at the last version it legitimately signed)
              or "none"; 1 to 16 keys
Refuses a key listed twice, the root key among the keys, and more than 16 keys. Existing
trust.txt and trust.sig in OUT_DIR are replaced.
)";

constexpr char kTrustShowHelp[] = R"(usage: vornix-publish trust-show DIR [--root-key FILE]

Prints the statement DIR/trust.txt: its serial and each key's fingerprint and cap. With
--root-key (the root key's PEM public key or blob) it also checks DIR/trust.sig as every install
does, and refuses a statement that does not verify.
)";

// Returns the exit code as well as printing, so a caller can end with "return Usage(...)". It is
// for a command line that must be typed differently; Refused is for input or a step that failed.
int Usage(const std::string& command, const std::string& message) {
  std::cerr << kToolName << " " << command << ": " << message << "\n"
            << "Try \"" << kToolName << " " << command << " --help\".\n";
  return kExitUsage;
}

// The message goes to standard error, which leaves standard output to the results of commands that
// succeed.
int Refused(const std::string& command, const std::string& message) {
  std::cerr << kToolName << " " << command << ": " << message << "\n";
  return kExitRefused;
}

// For 53 problems it prints the headline, the first 50 and then "... and 3 more". An empty list
// prints the headline alone.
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
  // is_regular_file follows a link, so a link to a key file is accepted. A directory, a device or
  // a missing path stops here, and exists picks which of the two messages fits.
  if (!fs::is_regular_file(file, code)) {
    error = Quote(path) + (fs::exists(file, code) ? " is not a regular file" : " does not exist");
    return false;
  }
  // On failure file_size reports through code and its return value means nothing, so code is
  // tested first both in the condition and in the message. A file of exactly kKeyFileLimit bytes,
  // 1048576, still passes.
  uint64_t size = fs::file_size(file, code);
  if (code || size > kKeyFileLimit) {
    error = Quote(path) + (code ? " cannot be read: " + code.message() : " is too large for a key");
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened sets the stream's fail bit without end of file, so it is
  // reported here and is not taken for an empty key.
  if (!in.good() && !in.eof()) {
    error = Quote(path) + " cannot be read";
    return false;
  }
  // text is assigned after every check has passed, so a failed read leaves the caller's string as
  // it was.
  text = std::move(content);
  return true;
}

// Copies the characters unchanged and adds no terminator. That matters for signatures, which cover
// the exact bytes.
ByteBuffer ToBytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

// Replaces whatever file is at path with bytes. The old file goes first, so the new one is made
// by WriteNewFile like every file of the project and is never written in place.
bool ReplaceFile(const std::string& path, const ByteBuffer& bytes, std::string& error) {
  std::error_code code;
  const fs::path file = FileSystemPath(path);
  // symlink_status looks at the entry itself. A link at path, even one to a directory, is
  // therefore removed as a link and its target stays untouched, while a real directory is refused.
  fs::file_status status = fs::symlink_status(file, code);
  if (status.type() == fs::file_type::directory) {
    error = Quote(path) + " is a directory";
    return false;
  }
  // A missing file is no error: exists is false and the removal is skipped.
  if (fs::exists(status) && !fs::remove(file, code)) {
    error = Quote(path) + " cannot be removed: " + code.message();
    return false;
  }
  // Created after the removal, so it holds reasons from the write alone.
  RefusalCollector refusals;
  if (!WriteNewFile(path, bytes)) {
    error = Quote(path) + " cannot be written: " + refusals.Joined("write failed");
    return false;
  }
  return true;
}

// Divides by 2^30, so 1610612736 bytes prints as "1.5 GiB". Even the largest 64-bit value needs 17
// characters plus the terminator, well within the buffer.
std::string Gibibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f GiB", static_cast<double>(bytes) / (1ULL << 30));
  return text;
}

// One line on a terminal that rewrites itself while many bytes are hashed.
class Progress {
 public:
  // Both conditions are settled once: more than 268435456 bytes to hash, and a terminal to draw
  // on. With output sent to a file, no carriage returns end up in it.
  Progress(uint64_t total_bytes, size_t total_files)
      : enabled_(total_bytes > kProgressThresholdBytes && platform::StandardErrorIsTerminal()),
        total_bytes_(total_bytes),
        total_files_(total_files) {}
  // Runs on the early returns of a failed hash too, so the refusal starts on a blanked line.
  // Without shown_ there is nothing to wipe.
  ~Progress() {
    if (enabled_ && shown_) std::cerr << "\r" << std::string(72, ' ') << "\r" << std::flush;
  }

  // Takes totals so far, not increments. A call with the same whole percentage as the last one
  // draws nothing, so the file count on screen is that of the last change.
  void Update(size_t files_done, uint64_t bytes_done) {
    if (!enabled_) return;
    // Multiplying before dividing keeps the integer result from being 0 until the end: 134217728
    // of 536870912 bytes gives 25. The divisor is above the threshold whenever this line is
    // reached, so it is not zero.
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
  // Making the path absolute and normal lets a relative name work: "." inside versions/12 becomes
  // a path ending in "12/", whose last part is then found below.
  std::error_code code;
  fs::path path = fs::absolute(FileSystemPath(directory), code).lexically_normal();
  // A trailing separator leaves the filename empty, so "versions/12/" would have no name without
  // this step to the parent, which ends in "12".
  if (path.filename().empty()) path = path.parent_path();
  // Parsed into a local so that sequence keeps its value when the name is not a number.
  uint64_t value = 0;
  if (!ParseDecimalU64(PathString(path.filename()), value)) return false;
  sequence = value;
  return true;
}

// The printed form by which a person can compare keys between commands. It is taken over the blob,
// so a PEM file and the blob made from it show the same fingerprint.
std::string Fingerprint(const ByteBuffer& blob) { return KeyFingerprint(blob.data(), blob.size()); }

// A public key file: PEM, or a key blob as it is (the library's checks of its header are the
// bootstrap's).
bool ReadPublicKeyFile(const std::string& path, ByteBuffer& blob, std::string& error) {
  std::string key_text;
  if (!ReadInputFile(path, key_text, error)) return false;
  // PEM may carry text before its armour line; a blob is binary and never holds one.
  if (key_text.find("-----BEGIN ") == std::string::npos) {
    // A file without the armour line is passed on unjudged, whatever its size or content. Callers
    // depend on later steps to refuse a wrong one: ParseCapAndKey compares the length, and the
    // verifying calls receive the bytes as they are.
    blob = ToBytes(key_text);
    return true;
  }
  // PublicKeyBlobFromPem gives its reasons to the collector, and the path is added in front of
  // them because the parser sees the text and not the file's name.
  RefusalCollector refusals;
  if (!PublicKeyBlobFromPem(key_text, blob)) {
    error = Quote(path) + ": " + refusals.Joined("not a usable RSA public key");
    return false;
  }
  return true;
}

// The bootstrap starts launcher.exe directly, and a manifest records no file modes: a copy that
// lost its execute bit, or is no program at all, verifies, and then every install rolls back
// from it.
void WarnIfLauncherCannotStart(const std::string& command, const std::string& directory) {
  std::string reason;
  std::string advice;
  // A launcher without a fault prints nothing. The caller's exit code does not depend on this
  // function, which returns void.
  if (!LauncherWouldNotStart(directory, reason, advice)) return;
  std::cerr << kToolName << " " << command << ": warning: " << reason << "\n  " << advice << "\n";
}

// Shared by manifest and verify so that both take the same spelling of a number. The two react
// differently: manifest lists the error among its problems, verify treats it as wrong usage.
bool ParseSequenceOption(const std::string& text, uint64_t& sequence, std::string& error) {
  if (!ParseDecimalU64(text, sequence)) {
    error = "--sequence " + Quote(text) +
            " is not a plain decimal number (digits only, no sign, no leading zero)";
    return false;
  }
  return true;
}

// Stops at the first missing name and reports that one. Once it returns true, the callers can use
// options.at() on these names without an exception.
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

// keygen and root-keygen: the same key pair, told apart by the build setting that takes its blob.
int MakeKeyPair(const ParsedArguments& arguments, const std::string& command,
                const std::string& build_setting, const std::string& private_key_use) {
  // Arguments are settled first, then the paths on disk, and a key is generated last, since that
  // is the step that takes time.
  std::string error;
  if (!arguments.positionals.empty()) return Usage(command, "takes no positional arguments");
  if (!RequireOptions(arguments, {"private-key", "public-key", "blob"}, error)) {
    return Usage(command, error);
  }
  const std::string& private_path = arguments.options.at("private-key");
  const std::string& public_path = arguments.options.at("public-key");
  const std::string& blob_path = arguments.options.at("blob");
  // With one path in two roles, the second write would meet the file just made by the first.
  if (private_path == public_path || private_path == blob_path || public_path == blob_path) {
    return Usage(command, "the three files must be different");
  }
  std::vector<std::string> existing;
  // The loop does not stop at the first hit, so one refusal names each file that must be moved
  // away.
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
  // The public PEM is an output of the first call and the input of the second, so their order is
  // fixed. Both halves are still in memory, and a failure leaves no files.
  if (!platform::GenerateRsaKeyPair(kPublicKeyBitLength, private_pem, public_pem) ||
      !PublicKeyBlobFromPem(public_pem, blob)) {
    return Refused(command, "refused: " + refusals.Joined("key generation failed"));
  }
  refusals.Clear();
  // The private key is the one that needs restricted access, so it has its own writer. Coming
  // first also means that no public key or blob appears for a private key that could not be
  // stored.
  if (!platform::WriteNewSecretFile(private_path, private_pem)) {
    return Refused(command, "refused: private key " + Quote(private_path) + ": " +
                                refusals.Joined("cannot be written"));
  }
  // Lists what this run has created, and nothing else, because undo deletes by this list. A path
  // is added after its write succeeded.
  std::vector<std::string> written = {private_path};
  // Sees written as it stands when called: if the blob fails, the private and the public key are
  // both removed. remove reports into code, so the refusal is still printed when a file cannot be
  // deleted.
  auto undo = [&] {
    std::error_code code;
    for (const std::string& path : written) fs::remove(FileSystemPath(path), code);
  };
  // The PEM text is turned into bytes so that both pairs have the same type and one loop can write
  // them.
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
  std::cout << "private key: " << private_path << " (readable by its owner alone; "
            << private_key_use << ")\n"
            << "public key:  " << public_path << "\n"
            << "key blob:    " << blob_path << " (" << blob.size() << " bytes)\n"
            << "fingerprint: " << Fingerprint(blob) << "\n"
            << "Build the bootstrap with -D" << build_setting << "=" << blob_path
            << " to trust this key.\n";
  return kExitSuccess;
}

// Differs from root-keygen in the build setting named in the closing hint and in the note on how
// the private key is used; the key itself is made in the same way.
int RunKeygen(const ParsedArguments& arguments) {
  return MakeKeyPair(arguments, "keygen", "VORNIX_PUBLIC_KEY_BLOB",
                     "keep it offline, never ship it");
}

int RunKeyblob(const ParsedArguments& arguments) {
  const std::string command = "keyblob";
  if (!arguments.options.empty()) return Usage(command, "takes no options");
  // The order is input first, output second. Swapped names lead to a refusal, because the existing
  // PEM would then be the output and files are not overwritten here.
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
  // Tested before the write so that the message can say plainly that the file exists. By now the
  // PEM has been converted, so a bad key is reported first.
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
  // A new collector for each trial keeps the reasons of the header trial apart from those of the
  // listing trial.
  RefusalCollector refusals;
  Manifest parsed;
  if (ParseManifest(ToBytes(FormatManifest(manifest, min_bootstrap)), parsed)) return true;
  reason = refusals.Joined("the manifest format refuses it");
  return false;
}

// The order is from cheap to costly, and nothing in the directory changes before ReplaceFile near
// the end. Hashing is reached when the options, the listing and the format's limits have all been
// accepted.
int RunManifest(const ParsedArguments& arguments) {
  const std::string command = "manifest";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  if (!RequireOptions(arguments, {"sequence", "version"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];

  // Kept open across the option, header and listing checks, so the publisher sees the faults of
  // one run together and does not meet them one at a time.
  std::vector<std::string> problems;
  Manifest manifest;
  manifest.version = arguments.options.at("version");
  // Stays in force when --min-bootstrap is not given.
  uint64_t min_bootstrap = kBootstrapVersion;
  bool sequence_parsed =
      ParseSequenceOption(arguments.options.at("sequence"), manifest.sequence, error);
  if (!sequence_parsed) problems.push_back(error);
  // Applies when the directory's name is itself a number: versions/12 with --sequence 13 is a
  // problem, while a directory called "staging" is accepted with either number.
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
    // With a bad sequence left in place, the parser could refuse for that reason and the version
    // would go unjudged. The real manifest keeps its own value; this is a copy.
    if (!sequence_parsed) header.sequence = 1;
    for (std::string_view path : kRequiredManifestFiles) {
      // The entry needs a digest of the right length, 64 hex characters for 32 bytes, but nothing
      // is hashed for the trial.
      header.entries.push_back({std::string(path), std::string(64, '0'), 0});
    }
    // Sorted because the format prescribes an order, and the order of kRequiredManifestFiles is
    // not relied on.
    std::sort(header.entries.begin(), header.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    std::string reason;
    if (!ManifestIsAccepted(header, min_bootstrap, reason)) {
      problems.push_back("--sequence, --version or --min-bootstrap: " + reason);
    }
  }

  VersionListing listing;
  // Without a complete listing the file checks have no basis, so the command ends here with the
  // option problems and the listing's own.
  if (!ListVersionDirectory(directory, listing)) {
    problems.insert(problems.end(), listing.problems.begin(), listing.problems.end());
    return RefusedWithProblems(command, "refused, nothing written:", problems);
  }
  // Adds its findings to listing.problems, which is why they are copied after this call and not
  // before.
  CheckVersionFiles(listing);
  problems.insert(problems.end(), listing.problems.begin(), listing.problems.end());
  if (!problems.empty()) {
    return RefusedWithProblems(command, "refused, nothing written:", problems);
  }

  uint64_t total_bytes = 0;
  for (const VersionFile& file : listing.files) {
    // The entry is complete but for its digest. A placeholder of the right length lets the same
    // parser judge the paths, the count and the sizes now.
    manifest.entries.push_back({file.path, std::string(64, '0'), file.size});
    total_bytes += file.size;
  }
  // The count and byte limits are tested before a single file is hashed.
  if (std::string reason; !ManifestIsAccepted(manifest, min_bootstrap, reason)) {
    return RefusedWithProblems(
        command, "refused, nothing written:", {"the listing breaks a manifest rule: " + reason});
  }

  {
    // Lives in its own block so that the line is wiped before the results are printed.
    Progress progress(total_bytes, manifest.entries.size());
    uint64_t bytes_done = 0;
    RefusalCollector refusals;
    for (size_t i = 0; i < manifest.entries.size(); ++i) {
      ManifestEntry& entry = manifest.entries[i];
      // Reports the files finished so far, so the first call shows 0. The call after the loop
      // supplies the full total.
      progress.Update(i, bytes_done);
      refusals.Clear();
      // The digest goes straight into the entry, over the placeholder. One failure ends the run,
      // because a manifest with a placeholder left in it would describe a file that does not
      // exist.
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
    // Reads the final bytes as the bootstrap's parser would. The sequence and entry count are
    // compared as well, since a text can parse and still say something else.
    if (!ParseManifest(bytes, parsed) || parsed.sequence != manifest.sequence ||
        parsed.entries.size() != manifest.entries.size()) {
      return Refused(command, "refused, nothing written: the finished manifest does not parse: " +
                                  refusals.Joined("it does not read back as written"));
    }
  }

  const std::string manifest_path = JoinPath(directory, "manifest.txt");
  const std::string signature_path = JoinPath(directory, "manifest.sig");
  ByteBuffer old_bytes;
  // The read comes first, so a missing manifest makes the result false and leads to a write. An
  // identical one is not touched, which keeps the existing signature valid for it.
  bool unchanged = ReadWholeFile(manifest_path, old_bytes, kMaxManifestBytes) && old_bytes == bytes;
  if (!unchanged && !ReplaceFile(manifest_path, bytes, error)) {
    return Refused(command, "refused: " + error);
  }
  std::cout << manifest_path << (unchanged ? ": unchanged" : ": written") << " (sequence "
            << manifest.sequence << ", version " << manifest.version << ", "
            << manifest.entries.size() << " files, " << total_bytes << " bytes)\n";
  // Changed bytes break the old signature. The file is left in place and the publisher is told;
  // sign replaces it.
  if (!unchanged && platform::PathExists(signature_path)) {
    std::cout << "The old " << signature_path
              << " does not match the new manifest: sign the directory again.\n";
  }
  WarnIfLauncherCannotStart(command, directory);
  return kExitSuccess;
}

// Signs the bytes of manifest.txt as they lie on disk. The manifest is parsed to judge it and to
// print its details, but it is not formatted again, because the signature must match the file byte
// for byte.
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
  // Derives the public half from the private key, so the new signature can be checked and the
  // fingerprint printed without asking for a public key file. It also refuses an unusable key
  // before the manifest is read.
  if (!PublicKeyBlobFromPrivatePem(private_pem, blob)) {
    return Refused(command, "refused: " + Quote(key_path) + ": " +
                                refusals.Joined("not a usable RSA private key"));
  }

  const std::string manifest_path = JoinPath(directory, "manifest.txt");
  ByteBuffer text;
  refusals.Clear();
  // A missing manifest gets its own message with the command that writes one, in place of a bare
  // read error.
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
  // Must come before signing: a signature on a manifest that the bootstrap refuses would be of no
  // use.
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
  // The size is tested first, and a wrong length is refused without running the verification. An
  // existing manifest.sig is still in place at this point.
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
  // Here a mismatch is a note and the command succeeds, while the manifest command refuses it. A
  // directory signed under a working name can be renamed afterwards without changing the signed
  // bytes.
  if (uint64_t named = 0; SequenceOfDirectoryName(directory, named) && named != manifest.sequence) {
    std::cout << "Note: the manifest names sequence " << manifest.sequence
              << " but the directory is named " << named
              << "; the bootstrap runs it only from versions/" << manifest.sequence << ".\n";
  }
  return kExitSuccess;
}

// --root-key and --trust come together; with them the version is judged under the statement
// found in the trust directory, by the code every bootstrap runs.
bool LoadVerifyPolicy(const ParsedArguments& arguments, const ByteBuffer& blob,
                      ByteBuffer& root_blob, std::optional<TrustPolicy>& policy,
                      std::string& error) {
  const bool root_given = arguments.options.count("root-key") != 0;
  const bool trust_given = arguments.options.count("trust") != 0;
  // Success with policy left empty, which tells RunVerify to judge by the public key alone.
  if (!root_given && !trust_given) return true;
  // Both flags false has returned already, so unequal flags mean that exactly one of the two was
  // given.
  if (root_given != trust_given) {
    error = "--root-key and --trust go together";
    return false;
  }
  if (!ReadPublicKeyFile(arguments.options.at("root-key"), root_blob, error)) return false;
  RefusalCollector refusals;
  // The pointers refer to the two blobs that RunVerify owns, which stay alive there until the
  // command ends.
  policy = LoadTrustPolicyWithKeys(arguments.options.at("trust"), blob.data(), blob.size(),
                                   root_blob.data(), root_blob.size());
  return true;
}

// Decides which sequence and keys to judge by, asks the library for the verdict, and then prints
// what was verified. Everything after the verdict is information and leaves the exit code at
// success.
int RunVerify(const ParsedArguments& arguments) {
  const std::string command = "verify";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  if (!RequireOptions(arguments, {"public-key"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];
  const std::string& key_path = arguments.options.at("public-key");

  // An explicit --sequence wins and the directory's name is then not looked at, so a copy in
  // "staging" can be checked with --sequence 12. Without the option the name has to be a number,
  // or there is nothing to compare the manifest with.
  uint64_t sequence = 0;
  if (auto it = arguments.options.find("sequence"); it != arguments.options.end()) {
    if (!ParseSequenceOption(it->second, sequence, error)) return Usage(command, error);
  } else if (!SequenceOfDirectoryName(directory, sequence)) {
    return Usage(command, "the name of " + Quote(directory) +
                              " is not a sequence number; give --sequence N");
  }

  ByteBuffer blob;
  if (!ReadPublicKeyFile(key_path, blob, error)) return Refused(command, "refused: " + error);
  std::optional<TrustPolicy> policy;
  ByteBuffer root_blob;
  if (!LoadVerifyPolicy(arguments, blob, root_blob, policy, error)) return Usage(command, error);
  RefusalCollector refusals;
  // The two calls differ in whose signature counts: the keys and caps of the policy, or the one
  // key in blob. The directory and the sequence are judged in both.
  const bool verified = policy
                            ? VerifyVersionDirectoryWithPolicy(directory, sequence, *policy)
                            : VerifyVersionDirectory(directory, sequence, blob.data(), blob.size());
  // The full list of reasons is shown, not a joined line, because several files can be at fault.
  // The fallback text keeps the list from being empty.
  if (!verified) {
    return RefusedWithProblems(
        command,
        Quote(directory) + " is refused as version " + std::to_string(sequence) +
            " under the key " + Quote(key_path) + " (fingerprint " + Fingerprint(blob) + "):",
        refusals.reasons().empty() ? std::vector<std::string>{"verification failed"}
                                   : refusals.reasons());
  }

  // The verdict was a bare bool, so the manifest is loaded again for the version, counts and sizes
  // printed below. It goes through the same kind of policy or key as the verdict did.
  Manifest manifest;
  ManifestSigner signer;
  if (policy) {
    LoadTrustedManifest(*policy, JoinPath(directory, "manifest.txt"),
                        JoinPath(directory, "manifest.sig"), manifest, &signer);
  } else {
    LoadSignedManifestWithKey(blob.data(), blob.size(), JoinPath(directory, "manifest.txt"),
                              JoinPath(directory, "manifest.sig"), manifest);
  }
  // Adds up the sizes the manifest states. The set of paths is for finding files that lie in the
  // directory but are not listed.
  uint64_t total_bytes = 0;
  std::set<std::string> listed;
  for (const ManifestEntry& entry : manifest.entries) {
    total_bytes += entry.size;
    listed.insert(entry.path);
  }
  std::cout << directory << ": verified as version " << sequence << " (version " << manifest.version
            << ", " << manifest.entries.size() << " files, " << total_bytes << " bytes)\n"
            << "key: " << key_path << " (fingerprint " << Fingerprint(blob) << ")\n";
  // signer is filled on the policy path alone, hence both conditions. The fingerprint printed here
  // can differ from the one above, which belongs to the --public-key file.
  if (policy && signer.from_statement) {
    std::cout << "signed by key " << signer.fingerprint << ", which the trust statement of serial "
              << policy->statement.serial << " lets count "
              << (signer.cap == kNoCap ? "for every sequence"
                                       : "up to sequence " + CapText(signer.cap))
              << "\n";
  }
  VersionListing listing;
  // A listing that fails costs the notes below and not the verdict, which is already printed.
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

// The pair is an ordinary one; what makes it the root key is the setting its blob is built in
// under and its use with trust-sign.
int RunRootKeygen(const ParsedArguments& arguments) {
  return MakeKeyPair(arguments, "root-keygen", "VORNIX_ROOT_KEY_BLOB",
                     "it signs trust statements only: keep it offline, never ship it");
}

// "CAP:KEY" into a trusted key.
bool ParseCapAndKey(const std::string& argument, TrustedKey& key, std::string& error) {
  // The first colon is the divider, so later ones stay in the path: "12:C:\keys\a.pem" splits into
  // the cap "12" and the file "C:\keys\a.pem".
  const size_t colon = argument.find(':');
  if (colon == std::string::npos) {
    error = Quote(argument) + " is not CAP:KEY";
    return false;
  }
  const std::string cap = argument.substr(0, colon);
  // "No cap" is stored as the number kNoCap, so a typed number equal to it is refused; otherwise
  // it would silently lift the limit. The highest number accepted is 18446744073709551614.
  if (cap == "none") {
    key.cap = kNoCap;
  } else if (!ParseDecimalU64(cap, key.cap) || key.cap < kLowestCap || key.cap == kNoCap) {
    error = "the cap " + Quote(cap) + " is neither \"none\" nor a plain decimal from " +
            std::to_string(kLowestCap) + " to 18446744073709551614";
    return false;
  }
  ByteBuffer blob;
  if (!ReadPublicKeyFile(argument.substr(colon + 1), blob, error)) return false;
  // key.blob has a fixed size and the copy below trusts the lengths to agree. The test is needed
  // because ReadPublicKeyFile returns a file without PEM armour unjudged.
  if (blob.size() != key.blob.size()) {
    error = Quote(argument.substr(colon + 1)) + " is not a " + std::to_string(key.blob.size()) +
            "-byte key blob";
    return false;
  }
  std::copy(blob.begin(), blob.end(), key.blob.begin());
  return true;
}

// Builds the statement in memory, signs it, verifies the result and writes the files last. A
// refusal before the writing leaves an earlier statement in OUT_DIR untouched.
int RunTrustSign(const ParsedArguments& arguments) {
  const std::string command = "trust-sign";
  std::string error;
  if (arguments.positionals.size() < 2) return Usage(command, "needs OUT_DIR and CAP:KEY...");
  if (!RequireOptions(arguments, {"root-key", "serial"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];
  TrustStatement statement;
  // Zero parses as a number and so needs its own test.
  if (!ParseDecimalU64(arguments.options.at("serial"), statement.serial) || statement.serial == 0) {
    return Usage(command, "--serial needs a plain decimal from 1");
  }
  // Starts at 1 because positional 0 is OUT_DIR.
  for (size_t i = 1; i < arguments.positionals.size(); ++i) {
    TrustedKey key;
    if (!ParseCapAndKey(arguments.positionals[i], key, error)) return Usage(command, error);
    statement.keys.push_back(key);
  }
  // Sorting by blob puts equal keys side by side, so comparing neighbours is enough to find a
  // repeat. It also makes the statement independent of the order in which the keys were typed.
  std::sort(statement.keys.begin(), statement.keys.end(),
            [](const TrustedKey& a, const TrustedKey& b) { return a.blob < b.blob; });
  for (size_t i = 1; i < statement.keys.size(); ++i) {
    // Compares the blobs and not the caps. Keys typed as B, A, B sort to A, B, B, and index 2
    // matches index 1, so one key with two different caps is refused as well.
    if (statement.keys[i].blob == statement.keys[i - 1].blob) {
      return Refused(command, "refused: the key " + TrustedKeyFingerprint(statement.keys[i]) +
                                  " is listed twice");
    }
  }

  const std::string& root_key_path = arguments.options.at("root-key");
  std::string private_pem;
  if (!ReadInputFile(root_key_path, private_pem, error)) {
    return Refused(command, "refused: " + error);
  }
  RefusalCollector refusals;
  ByteBuffer root_blob;
  // The root's public half comes from the private key itself and serves twice: for the check of
  // the new signature and for the fingerprint in the output.
  if (!PublicKeyBlobFromPrivatePem(private_pem, root_blob)) {
    return Refused(command, "refused: " + Quote(root_key_path) + ": " +
                                refusals.Joined("not a usable RSA private key"));
  }
  refusals.Clear();
  std::string text;
  // Fills text, whose exact bytes are then signed, verified and written. Formatting it a second
  // time is avoided so that the three steps cannot differ.
  if (!FormatTrustStatement(statement, text)) {
    return Refused(command, "refused: " + refusals.Joined("the statement breaks its format"));
  }
  refusals.Clear();
  ByteBuffer signature;
  if (!platform::SignRsaSha256(private_pem, reinterpret_cast<const uint8_t*>(text.data()),
                               text.size(), signature)) {
    return Refused(command, "refused: " + refusals.Joined("signing failed"));
  }
  // The same check every install makes, so that a statement leaving here is one they take.
  refusals.Clear();
  // Receives the statement as read back; the verdict is what counts here, and the output below
  // uses the original.
  TrustStatement verified;
  if (!VerifyTrustStatement(root_blob.data(), root_blob.size(), ToBytes(text), signature,
                            verified)) {
    return Refused(command, "refused: " + refusals.Joined("the new statement does not verify"));
  }
  const std::string text_path = JoinPath(directory, kTrustStatementFile);
  const std::string signature_path = JoinPath(directory, kTrustSignatureFile);
  // The || stops at the first failure, so a statement file that cannot be replaced leaves the
  // signature file alone.
  if (!ReplaceFile(text_path, ToBytes(text), error) ||
      !ReplaceFile(signature_path, signature, error)) {
    return Refused(command, "refused: " + error);
  }
  std::cout << text_path << " and " << signature_path << ": written (serial " << statement.serial
            << ", " << statement.keys.size() << " keys)\n"
            << "root key fingerprint: " << Fingerprint(root_blob) << "\n";
  for (const TrustedKey& key : statement.keys) {
    std::cout << "key " << TrustedKeyFingerprint(key) << " cap " << CapText(key.cap) << "\n";
  }
  return kExitSuccess;
}

// Prints a statement from disk. The root key decides how far it is checked: with it the signature
// must verify, without it the text must merely parse.
int RunTrustShow(const ParsedArguments& arguments) {
  const std::string command = "trust-show";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  const std::string& directory = arguments.positionals[0];
  const std::string text_path = JoinPath(directory, kTrustStatementFile);
  RefusalCollector refusals;
  ByteBuffer text;
  // The size limit applies before the text is parsed or verified, so an oversized file is refused
  // early.
  if (!ReadWholeFile(text_path, text, kMaxTrustStatementBytes)) {
    return Refused(command,
                   "refused: " + Quote(text_path) + ": " + refusals.Joined("cannot be read"));
  }
  TrustStatement statement;
  refusals.Clear();
  if (arguments.options.count("root-key") != 0) {
    ByteBuffer root_blob;
    if (!ReadPublicKeyFile(arguments.options.at("root-key"), root_blob, error)) {
      return Refused(command, "refused: " + error);
    }
    ByteBuffer signature;
    const std::string signature_path = JoinPath(directory, kTrustSignatureFile);
    // A missing signature and a wrong one end in the same refusal, and the reasons collected since
    // the last clear tell them apart. The verifying call also fills statement, so what is printed
    // below comes from verified bytes.
    if (!ReadWholeFile(signature_path, signature, kSignatureBytes) ||
        !VerifyTrustStatement(root_blob.data(), root_blob.size(), text, signature, statement)) {
      return Refused(command, "refused: " + refusals.Joined("the statement does not verify"));
    }
    std::cout << "signature: verifies with the root key " << Fingerprint(root_blob) << "\n";
  } else if (!ParseTrustStatement(text, statement)) {
    // Without --root-key the output carries no signature line, so a reader can tell that the
    // signature was not checked.
    return Refused(command, "refused: " + refusals.Joined("the statement breaks its format"));
  }
  std::cout << "serial: " << statement.serial << "\n";
  for (const TrustedKey& key : statement.keys) {
    std::cout << "key " << TrustedKeyFingerprint(key) << " cap " << CapText(key.cap) << "\n";
  }
  return kExitSuccess;
}

// One row of the command table: the word typed, the text for --help, the options the parser
// accepts, and the function to run.
struct Command {
  const char* name;
  const char* help;
  // Names what may be given, not what must be. For verify four options are accepted and
  // RequireOptions asks for public-key alone; an option left out here cannot reach the command.
  std::set<std::string> options;
  int (*run)(const ParsedArguments&);
};

// Built on the first call and kept for the life of the program. Returning a reference to the one
// vector is what lets RunPublishTool compare iterators from separate calls.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"keygen", kKeygenHelp, {"private-key", "public-key", "blob"}, RunKeygen},
      {"keyblob", kKeyblobHelp, {}, RunKeyblob},
      {"manifest", kManifestHelp, {"sequence", "version", "min-bootstrap"}, RunManifest},
      {"sign", kSignHelp, {"private-key"}, RunSign},
      {"verify", kVerifyHelp, {"public-key", "sequence", "root-key", "trust"}, RunVerify},
      {"root-keygen", kRootKeygenHelp, {"private-key", "public-key", "blob"}, RunRootKeygen},
      {"trust-sign", kTrustSignHelp, {"root-key", "serial"}, RunTrustSign},
      {"trust-show", kTrustShowHelp, {"root-key"}, RunTrustShow},
  };
  return commands;
}

}  // namespace

// args starts with the command word, since main has removed the program's name.
int RunPublishTool(const std::vector<std::string>& args) {
  if (args.empty()) {
    // A call without arguments is a usage error, so the help goes to standard error. When asked
    // for, it goes to standard output with a success code.
    std::cerr << kToolHelp;
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kToolHelp;
    return kExitSuccess;
  }
  // With anything after it, --version falls through to the table, where it is reported as an
  // unknown command.
  if (args[0] == "--version" && args.size() == 1) {
    std::cout << ToolVersionText(kToolName);
    return kExitSuccess;
  }
  // name is a plain character pointer, but args[0] is a std::string, so the comparison is by
  // content. The match must be exact, with no abbreviations.
  auto command = std::find_if(Commands().begin(), Commands().end(),
                              [&](const Command& c) { return args[0] == c.name; });
  if (command == Commands().end()) {
    std::cerr << kToolName << ": unknown command " << Quote(args[0]) << "\n\n" << kToolHelp;
    return kExitUsage;
  }
  ParsedArguments arguments;
  std::string error;
  // The command word is left out of what is parsed, so positional 0 in each command is its first
  // real argument. args is known not to be empty here, so begin() + 1 is a valid position.
  if (!ParseArguments(std::vector<std::string>(args.begin() + 1, args.end()), command->options,
                      arguments, error)) {
    return Usage(command->name, error);
  }
  // Comes before run, so "sign --help" prints its text without complaint about the missing
  // directory and key.
  if (arguments.help) {
    std::cout << command->help;
    return kExitSuccess;
  }
  return command->run(arguments);
}

}  // namespace vornix::publish
