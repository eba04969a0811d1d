#include "commands.h"

#include <iostream>

#include "base/refusal.h"
#include "command_support.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "manifest/manifest.h"
#include "manifest/parser.h"
#include "manifest/signed_manifest.h"
#include "platform/file.h"
#include "publish_tool.h"
#include "publisher/rsa_signing.h"
#include "version_files.h"

namespace vornix::publish {
extern const char kSignHelp[] = R"(usage: vornix-publish sign DIR --private-key FILE

Writes DIR/manifest.sig, the PKCS #1 v1.5 SHA-256 signature of the exact bytes of
DIR/manifest.txt, made with the PEM private key FILE (RSA-2048, unencrypted). Refuses a manifest
the bootstrap would not accept. An existing manifest.sig is replaced.
)";

int RunSign(const ParsedArguments& arguments) {
  const std::string command = "sign";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  if (!RequireOptions(arguments, {"private-key"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];
  const std::string& key_path = arguments.options.at("private-key");

  std::string private_pem;
  ByteBuffer blob;
  if (!ReadPrivateKeyFile(key_path, private_pem, blob, error)) {
    return Refused(command, "refused: " + error);
  }

  const std::string manifest_path = JoinPath(directory, kManifestFile);
  ByteBuffer text;
  RefusalListener refusals;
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
  const std::string signature_path = JoinPath(directory, kSignatureFile);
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

}  // namespace vornix::publish
