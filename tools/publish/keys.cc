/*
 * Creates RSA key pairs and converts public PEM keys to key blobs. Both key-making commands run
 * through MakeKeyPair, which settles the command line and the output paths first, generates
 * everything in memory, and only then writes: private key, public key, blob. If a later write
 * fails, the files already written are removed, so a run is meant to leave three files or none.
 * RunKeyblob reads one PEM file and writes one new blob. A wrong command line ends in Usage, a
 * failure in the work itself in Refused.
 */
#include "commands.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "base/refusal.h"
#include "command_support.h"
#include "platform/file.h"
#include "publish_tool.h"
#include "publisher/key_blob.h"
#include "publisher/rsa_signing.h"
#include "publisher/secret_file.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

namespace fs = std::filesystem;

// keygen and root-keygen: the same key pair, told apart by the build setting that takes its blob.
int MakeKeyPair(const ParsedArguments& arguments, const std::string& command,
                const std::string& build_setting, const std::string& private_key_use) {
  std::string error;
  if (!arguments.positionals.empty()) return Usage(command, "takes no positional arguments");
  if (!RequireOptions(arguments, {"private-key", "public-key", "blob"}, error)) {
    return Usage(command, error);
  }
  // RequireOptions has found all three names, so at() cannot throw here.
  const std::string& private_path = arguments.options.at("private-key");
  const std::string& public_path = arguments.options.at("public-key");
  const std::string& blob_path = arguments.options.at("blob");
  // The paths are compared as typed, before any key exists. Sharing one path between two outputs
  // is a mistake in the command line, hence Usage and not Refused.
  if (private_path == public_path || private_path == blob_path || public_path == blob_path) {
    return Usage(command, "the three files must be different");
  }
  // Collected in full before refusing, so that one run reports every path that is in the way.
  std::vector<std::string> existing;
  for (const std::string* path : {&private_path, &public_path, &blob_path}) {
    if (platform::PathExists(*path)) existing.push_back(Quote(*path) + " already exists");
  }
  if (!existing.empty()) {
    return RefusedWithProblems(command, "refused: keygen never overwrites a key", existing);
  }

  RefusalListener refusals;
  std::string private_pem;
  std::string public_pem;
  ByteBuffer blob;
  // The blob is made from the new public key while nothing is on disk yet, so a failure in either
  // step needs no cleanup.
  if (!platform::GenerateRsaKeyPair(kPublicKeyBitLength, private_pem, public_pem) ||
      !PublicKeyBlobFromPem(public_pem, blob)) {
    return Refused(command, "refused: " + refusals.Joined("key generation failed"));
  }
  // One listener serves the whole function; clearing it before each write keeps refusals from
  // earlier steps out of that write's message.
  refusals.Clear();
  // The private key is written first and through its own function, which restricts who can read
  // it. If this fails, no other file has been made, so undo is not needed.
  if (!platform::WriteNewSecretFile(private_path, private_pem)) {
    return Refused(command, "refused: private key " + Quote(private_path) + ": " +
                                refusals.Joined("cannot be written"));
  }
  // Holds only paths this run has written, each added after its write succeeded. If the blob
  // cannot be written, the list is the private and the public key and both are removed; whatever
  // stands at the blob's path is not touched.
  std::vector<std::string> written = {private_path};
  // Captures by reference, so it sees paths added after this point. The error_code form of remove
  // does not throw, so the loop goes on to the next path.
  auto undo = [&] {
    std::error_code code;
    for (const std::string& path : written) fs::remove(FileSystemPath(path), code);
  };
  // Both elements must have the same type for the braced list to be deduced, which is why the PEM
  // text is turned into bytes here.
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
  // Reached only when all three files are written. For root-keygen with --blob root.blob the last
  // line names -DVORNIX_ROOT_KEY_BLOB=root.blob.
  std::cout << "private key: " << private_path << " (readable by its owner alone; "
            << private_key_use << ")\n"
            << "public key:  " << public_path << "\n"
            << "key blob:    " << blob_path << " (" << blob.size() << " bytes)\n"
            << "fingerprint: " << Fingerprint(blob) << "\n"
            << "Build the bootstrap with -D" << build_setting << "=" << blob_path
            << " to trust this key.\n";
  return kExitSuccess;
}

}  // namespace

// A const at namespace scope is local to its source unless declared extern; the help texts must
// match their declarations in commands.h.
extern const char kKeygenHelp[] =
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

extern const char kKeyblobHelp[] = R"(usage: vornix-publish keyblob PUBLIC_PEM OUT_BLOB

Writes OUT_BLOB, the 283-byte key blob of the PEM public key PUBLIC_PEM, for
-DVORNIX_PUBLIC_KEY_BLOB. The key must be RSA-2048 with an exponent of at most three bytes
(65537 is the usual one). OUT_BLOB must not exist yet.
)";

extern const char kRootKeygenHelp[] =
    R"(usage: vornix-publish root-keygen --private-key FILE --public-key FILE --blob FILE

Makes the root key: an RSA-2048 key pair like keygen's, whose private half signs trust statements
only, never a version. Make it on a machine that never touches a network, keep the private key
there and on one offline copy (docs/publish.md, "Key ceremony"). Build the bootstrap, the doctor
and the client library with -DVORNIX_ROOT_KEY_BLOB=FILE (the --blob file) beside
-DVORNIX_PUBLIC_KEY_BLOB. No file is overwritten.
)";

int RunKeygen(const ParsedArguments& arguments) {
  return MakeKeyPair(arguments, "keygen", "VORNIX_PUBLIC_KEY_BLOB",
                     "keep it offline, never ship it");
}

int RunKeyblob(const ParsedArguments& arguments) {
  const std::string command = "keyblob";
  if (!arguments.options.empty()) return Usage(command, "takes no options");
  // The count is checked before the two positionals are indexed below.
  if (arguments.positionals.size() != 2) return Usage(command, "needs PUBLIC_PEM and OUT_BLOB");
  const std::string& pem_path = arguments.positionals[0];
  const std::string& blob_path = arguments.positionals[1];
  std::string error;
  ByteBuffer blob;
  // The key is read and converted before the output path is looked at, so an unusable key is
  // reported even when OUT_BLOB exists as well.
  if (!ReadPublicPemFile(pem_path, blob, error)) return Refused(command, "refused: " + error);
  if (platform::PathExists(blob_path)) {
    return Refused(command, "refused: " + Quote(blob_path) + " already exists");
  }
  // Declared after the key has been read, so it can only collect refusals from the write.
  RefusalListener refusals;
  if (!WriteNewFile(blob_path, blob)) {
    return Refused(command, "refused: " + Quote(blob_path) +
                                " cannot be written: " + refusals.Joined("write failed"));
  }
  std::cout << "key blob: " << blob_path << " (" << blob.size() << " bytes)\n"
            << "fingerprint: " << Fingerprint(blob) << "\n";
  return kExitSuccess;
}

int RunRootKeygen(const ParsedArguments& arguments) {
  // The role is not passed to key generation: only the printed build setting and advice differ
  // from keygen, so the setting that takes the blob decides what the key is trusted for.
  return MakeKeyPair(arguments, "root-keygen", "VORNIX_ROOT_KEY_BLOB",
                     "it signs trust statements only: keep it offline, never ship it");
}

}  // namespace vornix::publish
