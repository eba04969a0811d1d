/*
 * Builds version directories on disk as input for tests. WriteSignedVersion writes the files,
 * records the path, SHA-256 and size of each in a Manifest, then writes manifest.txt and a
 * signature over that text, each step using the result of the one before. Its options can make the
 * sequence, directory name, key or signature scheme disagree with one another. WriteBaseline
 * writes plain scripts with neither manifest nor signature.
 */
#include "support/signed_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "fs/hex.h"
#include "fs/path.h"
#include "manifest/manifest.h"
#include "platform/crypto.h"
#include "publisher/writer.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 sequences,
// stay as they are.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Sha256Hex(const std::string& content) {
  platform::Sha256Digest digest{};
  if (!platform::Sha256OneShot(reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                               digest)) {
    // ADD_FAILURE does not stop the test: the hex of whatever digest holds is still returned.
    ADD_FAILURE() << "SHA-256 of a version file failed";
  }
  std::string hex;
  AppendLowercaseHex(digest.data(), digest.size(), hex);
  return hex;
}

void WriteBytesOrDie(const std::string& path, const ByteBuffer& bytes) {
  WriteFileOrDie(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

VersionFiles RequiredVersionFiles(uint64_t sequence) {
  std::string tag = " of version " + DecimalU64(sequence) + "\n";
  return {
      {"launcher.exe", "#!/bin/sh\n# launcher" + tag},
      {"resources/app.asar", "app archive" + tag},
      {"updater.exe", "updater" + tag},
      {"vornix.tarnwick.exe", "game client" + tag},
  };
}

std::string WriteSignedVersion(const std::string& root, uint64_t sequence,
                               const VersionFiles& files, const SignedVersionOptions& options) {
  std::string directory =
      JoinPath(JoinPath(root, "versions"),
               options.directory_name.empty() ? DecimalU64(sequence) : options.directory_name);
  MakeDirectories(directory);

  Manifest manifest;
  // A test can so sign a manifest that contradicts its directory, for example sequence 3 inside
  // versions/2.
  manifest.sequence = options.manifest_sequence.value_or(sequence);
  manifest.version = options.version;
  for (const auto& [path, content] : files) {
    std::string disk_path = JoinPath(directory, path);
    // A path such as resources/app.asar needs its subdirectory first; without a slash this is the
    // version directory again, which is no error.
    MakeDirectories(std::filesystem::path(disk_path).parent_path().string());
    // A launcher of an earlier round may still run from the old file (it signalled and goes on),
    // and a running program's file cannot be opened for writing: write a new file instead.
    std::filesystem::remove(disk_path);
    WriteFileOrDie(disk_path, content);
    manifest.entries.push_back({path, Sha256Hex(content), content.size()});
  }
  // The map iterates in byte order, which puts B.txt before a.txt; comparing lower-cased paths
  // puts a.txt first.
  std::sort(manifest.entries.begin(), manifest.entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) {
              return LowerCase(a.path) < LowerCase(b.path);
            });

  std::string text = FormatManifest(manifest);
  // One buffer is both written and signed, so the signature covers the file byte for byte.
  ByteBuffer text_bytes(text.begin(), text.end());
  WriteBytesOrDie(JoinPath(directory, "manifest.txt"), text_bytes);
  WriteBytesOrDie(
      JoinPath(directory, "manifest.sig"),
      SignBytes(text_bytes,
                options.private_key_path.empty() ? TestPrivateKeyPath() : options.private_key_path,
                options.scheme));
  return directory;
}

std::string WriteSignedVersion(const std::string& root, uint64_t sequence) {
  return WriteSignedVersion(root, sequence, RequiredVersionFiles(sequence));
}

std::string WriteBaseline(const std::string& root) {
  std::string directory = VersionDirectory(root, 1);
  MakeDirectories(directory);
  // The launcher is a script the kernel can run, so that only its mode decides whether it starts.
  for (const char* name : {"vornix.tarnwick.exe", "launcher.exe", "updater.exe"}) {
    WriteFileOrDie(JoinPath(directory, name), std::string("#!/bin/sh\n# baseline ") + name + "\n");
  }
  return directory;
}

}  // namespace vornix::testing
