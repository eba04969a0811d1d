/*
 * Gives the commands their common steps: printing refusals on standard error, reading and
 * replacing files, turning key files into blobs and checking options. The functions that print a
 * refusal return the exit code, so a command can end with "return Refused(...)". The bool
 * functions print nothing: on failure they put a finished message in error, and the command
 * decides whether it goes to Usage or Refused. Where a library call does the work, a
 * RefusalListener declared just before it supplies the reason for that message.
 */
#include "command_support.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "base/refusal.h"
#include "launcher_check.h"
#include "manifest/key_fingerprint.h"
#include "manifest/parser.h"
#include "publish_tool.h"
#include "publisher/key_blob.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

namespace fs = std::filesystem;

// Key files are a few kilobytes; anything far larger is not a key.
constexpr uint64_t kKeyFileLimit = 1 << 20;
// A refusal lists this many problems and then only counts the rest.
constexpr size_t kMaxProblemsShown = 50;

// The key blob of the PEM public key text read from path; error names the file.
bool BlobFromPublicPem(const std::string& path, const std::string& pem, ByteBuffer& blob,
                       std::string& error) {
  // Declared before the conversion so that it is alive while the PEM is parsed; its text is used
  // only on failure.
  RefusalListener refusals;
  if (PublicKeyBlobFromPem(pem, blob)) return true;
  error = Quote(path) + ": " + refusals.Joined("not a usable RSA public key");
  return false;
}

}  // namespace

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
  // With 53 problems the loop prints 50 and this line says "... and 3 more"; with exactly 50
  // nothing is added. The test also keeps the unsigned subtraction from wrapping.
  if (problems.size() > kMaxProblemsShown) {
    std::cerr << "  ... and " << problems.size() - kMaxProblemsShown << " more\n";
  }
  return kExitRefused;
}

bool ReadInputFile(const std::string& path, std::string& text, std::string& error) {
  const fs::path file = FileSystemPath(path);
  std::error_code code;
  if (!fs::is_regular_file(file, code)) {
    error = Quote(path) + (fs::exists(file, code) ? " is not a regular file" : " does not exist");
    return false;
  }
  uint64_t size = fs::file_size(file, code);
  // A failed file_size returns the largest value, which is over the limit too, so code is tested
  // first in the message and the system's reason wins. A file of exactly 1048576 bytes is still
  // accepted.
  if (code || size > kKeyFileLimit) {
    error = Quote(path) + (code ? " cannot be read: " + code.message() : " is too large for a key");
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit set without eofbit, and is refused here instead of
  // being passed on as empty text.
  if (!in.good() && !in.eof()) {
    error = Quote(path) + " cannot be read";
    return false;
  }
  text = std::move(content);
  return true;
}

ByteBuffer ToBytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

bool ReplaceFile(const std::string& path, const ByteBuffer& bytes, std::string& error) {
  std::error_code code;
  const fs::path file = FileSystemPath(path);
  // symlink_status does not follow links, so a link at path is itself removed below and its target
  // stays untouched. A link to a directory is likewise treated as a link, not as a directory.
  fs::file_status status = fs::symlink_status(file, code);
  if (status.type() == fs::file_type::directory) {
    error = Quote(path) + " is a directory";
    return false;
  }
  // A path where nothing exists skips the removal and goes straight to the write.
  if (fs::exists(status) && !fs::remove(file, code)) {
    error = Quote(path) + " cannot be removed: " + code.message();
    return false;
  }
  RefusalListener refusals;
  if (!WriteNewFile(path, bytes)) {
    error = Quote(path) + " cannot be written: " + refusals.Joined("write failed");
    return false;
  }
  return true;
}

bool SequenceOfDirectoryName(const std::string& directory, uint64_t& sequence) {
  std::error_code code;
  fs::path path = fs::absolute(FileSystemPath(directory), code).lexically_normal();
  // A trailing slash leaves an empty last component: "versions/42/" has no filename, but its
  // parent path is "versions/42", which yields 42. The absolute path above lets "." work too, by
  // the name of the current directory.
  if (path.filename().empty()) path = path.parent_path();
  uint64_t value = 0;
  // Parsed into a local, so sequence keeps its old value when the name is not a number.
  if (!ParseDecimalU64(PathString(path.filename()), value)) return false;
  sequence = value;
  return true;
}

std::string Fingerprint(const ByteBuffer& blob) { return KeyFingerprint(blob.data(), blob.size()); }

bool ReadPublicKeyFile(const std::string& path, ByteBuffer& blob, std::string& error) {
  std::string key_text;
  if (!ReadInputFile(path, key_text, error)) return false;
  // PEM may carry text before its armour line; a blob is binary and never holds one.
  if (key_text.find("-----BEGIN ") == std::string::npos) {
    blob = ToBytes(key_text);
    return true;
  }
  return BlobFromPublicPem(path, key_text, blob, error);
}

bool ReadPublicPemFile(const std::string& path, ByteBuffer& blob, std::string& error) {
  std::string pem;
  return ReadInputFile(path, pem, error) && BlobFromPublicPem(path, pem, blob, error);
}

bool ReadPrivateKeyFile(const std::string& path, std::string& pem, ByteBuffer& blob,
                        std::string& error) {
  // pem is filled before the key is checked, so it may hold text even when this function returns
  // false; pem and blob belong together only on success.
  if (!ReadInputFile(path, pem, error)) return false;
  RefusalListener refusals;
  if (PublicKeyBlobFromPrivatePem(pem, blob)) return true;
  error = Quote(path) + ": " + refusals.Joined("not a usable RSA private key");
  return false;
}

// Only prints: it returns nothing, so the command's exit code does not depend on it.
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
    // Only presence counts here, so an option given with an empty value passes.
    if (arguments.options.count(name) == 0) {
      error = "--" + name + " is required";
      return false;
    }
  }
  return true;
}

}  // namespace vornix::publish
