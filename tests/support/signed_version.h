#ifndef VORNIX_TESTS_SUPPORT_SIGNED_VERSION_H_
#define VORNIX_TESTS_SUPPORT_SIGNED_VERSION_H_

// Signed versions written for tests: the required files, a manifest made by the writer, and its
// signature.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/signing.h"

namespace vornix::testing {

// Manifest path ("/" separated) to file content.
using VersionFiles = std::map<std::string, std::string>;

// The four files every manifest must list, with small contents that differ by sequence.
VersionFiles RequiredVersionFiles(uint64_t sequence = 2);

struct SignedVersionOptions {
  std::optional<uint64_t> manifest_sequence;  // the "sequence=" value; the directory's by default
  std::string directory_name;                 // below versions/; the sequence in decimal by default
  std::string version = "1.0.0.1";
  std::string private_key_path;  // the tests' key by default
  SignatureScheme scheme = SignatureScheme::kPkcs1Sha256;
};

// Writes <root>/versions/<name>/ with the files (directories made as needed), a manifest.txt made
// with FormatManifest that lists them sorted by lower-cased path, and its manifest.sig. Returns
// the version directory.
std::string WriteSignedVersion(const std::string& root, uint64_t sequence,
                               const VersionFiles& files, const SignedVersionOptions& options = {});
std::string WriteSignedVersion(const std::string& root, uint64_t sequence);

// <root>/versions/1 with the baseline's vornix.tarnwick.exe, launcher.exe and updater.exe.
std::string WriteBaseline(const std::string& root);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_SIGNED_VERSION_H_
