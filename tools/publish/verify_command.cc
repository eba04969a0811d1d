/*
 * Judges one version directory and reports the outcome. RunVerify settles the expected sequence
 * and the key first, then asks the manifest code for a verdict: under a trust policy when
 * LoadVerifyPolicy filled one in, otherwise under the given public key alone. A RefusalListener
 * made just before that check collects the reasons a refusal is printed with. Once the directory
 * has passed, its manifest is loaded again for the report, and the files on disk are compared with
 * it to point out unlisted ones. Those notes and the launcher warning leave the exit code as it
 * is.
 */
#include "commands.h"

#include <iostream>
#include <optional>
#include <set>

#include "base/refusal.h"
#include "command_support.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "manifest/manifest.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "manifest/trust_statement.h"
#include "manifest/version_check.h"
#include "publish_tool.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

// --root-key and --trust come together; with them the version is judged under the statement
// found in the trust directory, by the code every bootstrap runs.
bool LoadVerifyPolicy(const ParsedArguments& arguments, const ByteBuffer& blob,
                      ByteBuffer& root_blob, std::optional<TrustPolicy>& policy,
                      std::string& error) {
  // True with policy left empty means that neither option was given; RunVerify then judges by the
  // public key alone. So a true result does not promise a policy.
  const bool root_given = arguments.options.count("root-key") != 0;
  const bool trust_given = arguments.options.count("trust") != 0;
  if (!root_given && !trust_given) return true;
  if (root_given != trust_given) {
    error = "--root-key and --trust go together";
    return false;
  }
  if (!ReadPublicKeyFile(arguments.options.at("root-key"), root_blob, error)) return false;
  // A listener has to be alive while the policy loads, so that a broken statement keeps the
  // reasons it is described with, as in the show command of vornix-trust. The policy is not
  // examined here: the result is true whatever state the statement is in, and the verdict is left
  // to VerifyVersionDirectoryWithPolicy.
  RefusalListener refusals;
  policy = LoadTrustPolicyWithKeys(arguments.options.at("trust"), blob.data(), blob.size(),
                                   root_blob.data(), root_blob.size());
  return true;
}

}  // namespace

extern const char kVerifyHelp[] =
    R"(usage: vornix-publish verify DIR --public-key FILE [--sequence N]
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

int RunVerify(const ParsedArguments& arguments) {
  const std::string command = "verify";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  if (!RequireOptions(arguments, {"public-key"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];
  const std::string& key_path = arguments.options.at("public-key");

  uint64_t sequence = 0;
  // An explicit --sequence wins, and the directory's name is then not looked at. Without it,
  // versions/42 is checked as sequence 42, while a name that is no number is a usage error rather
  // than a guess.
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
  RefusalListener refusals;
  const bool verified = policy
                            ? VerifyVersionDirectoryWithPolicy(directory, sequence, *policy)
                            : VerifyVersionDirectory(directory, sequence, blob.data(), blob.size());
  if (!verified) {
    return RefusedWithProblems(
        command,
        Quote(directory) + " is refused as version " + std::to_string(sequence) +
            " under the key " + Quote(key_path) + " (fingerprint " + Fingerprint(blob) + "):",
        refusals.reasons().empty() ? std::vector<std::string>{"verification failed"}
                                   : refusals.reasons());
  }

  // The check above yields a plain bool, so the manifest is loaded once more to have its version,
  // entries and signer at hand. The same policy or key is used as for the verdict.
  Manifest manifest;
  ManifestSigner signer;
  if (policy) {
    LoadTrustedManifest(*policy, JoinPath(directory, kManifestFile),
                        JoinPath(directory, kSignatureFile), manifest, &signer);
  } else {
    LoadSignedManifestWithKey(blob.data(), blob.size(), JoinPath(directory, kManifestFile),
                              JoinPath(directory, kSignatureFile), manifest);
  }
  uint64_t total_bytes = 0;
  std::set<std::string> listed;
  for (const ManifestEntry& entry : manifest.entries) {
    total_bytes += entry.size;
    listed.insert(entry.path);
  }
  std::cout << directory << ": verified as version " << sequence << " (version " << manifest.version
            << ", " << manifest.entries.size() << " files, " << total_bytes << " bytes)\n"
            << "key: " << key_path << " (fingerprint " << Fingerprint(blob) << ")\n";
  // signer is filled in by the policy path alone, so policy is tested first. A cap of kNoCap is
  // worded separately because it is a marker for "no limit", not a sequence to print.
  if (policy && signer.from_statement) {
    std::cout << "signed by key " << signer.fingerprint << ", which the trust statement of serial "
              << policy->statement.serial << " lets count "
              << (signer.cap == kNoCap ? "for every sequence"
                                       : "up to sequence " + CapText(signer.cap))
              << "\n";
  }
  // An extra file earns a note, not a refusal. The top-level manifest and signature are left out
  // by ListVersionDirectory itself, so they draw no note although the manifest does not list them.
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

}  // namespace vornix::publish
