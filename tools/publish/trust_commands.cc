#include "commands.h"

#include <algorithm>
#include <iostream>

#include "base/refusal.h"
#include "command_support.h"
#include "fs/path.h"
#include "manifest/parser.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "manifest/trust_statement.h"
#include "platform/directory.h"
#include "publish_tool.h"
#include "publisher/rsa_signing.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

// "CAP:KEY" into a trusted key.
bool ParseCapAndKey(const std::string& argument, TrustedKey& key, std::string& error) {
  // The first colon splits the argument, so KEY may hold colons itself: "7:C:\k.pem" gives the cap
  // "7" and the path "C:\k.pem".
  const size_t colon = argument.find(':');
  if (colon == std::string::npos) {
    error = Quote(argument) + " is not CAP:KEY";
    return false;
  }
  const std::string cap = argument.substr(0, colon);
  // kNoCap is an ordinary value of the cap field that marks an unlimited key. A typed number equal
  // to it is therefore refused below, so that no limit can be asked for by the word "none" alone.
  if (cap == "none") {
    key.cap = kNoCap;
  } else if (!ParseDecimalU64(cap, key.cap) || key.cap < kLowestCap || key.cap == kNoCap) {
    error = "the cap " + Quote(cap) + " is neither \"none\" nor a plain decimal from " +
            std::to_string(kLowestCap) + " to 18446744073709551614";
    return false;
  }
  ByteBuffer blob;
  if (!ReadPublicKeyFile(argument.substr(colon + 1), blob, error)) return false;
  // The copy below writes blob.size() bytes into key.blob without growing it. A longer blob would
  // run past its end and a shorter one would leave the tail unset, so the sizes must match
  // exactly.
  if (blob.size() != key.blob.size()) {
    error = Quote(argument.substr(colon + 1)) + " is not a " + std::to_string(key.blob.size()) +
            "-byte key blob";
    return false;
  }
  std::copy(blob.begin(), blob.end(), key.blob.begin());
  return true;
}

}  // namespace

// A const array at namespace scope is local to its file unless declared extern; the keyword lets
// the definition be linked from elsewhere.
extern const char kTrustSignHelp[] =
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
Refuses a key listed twice, the root key among the keys, and more than 16 keys. OUT_DIR is made
when it does not exist (its parent must); existing trust.txt and trust.sig in it are replaced.
)";

extern const char kTrustShowHelp[] = R"(usage: vornix-publish trust-show DIR [--root-key FILE]

Prints the statement DIR/trust.txt: its serial and each key's fingerprint and cap. With
--root-key (the root key's PEM public key or blob) it also checks DIR/trust.sig as every install
does, and refuses a statement that does not verify.
)";

int RunTrustSign(const ParsedArguments& arguments) {
  const std::string command = "trust-sign";
  std::string error;
  if (arguments.positionals.size() < 2) return Usage(command, "needs OUT_DIR and CAP:KEY...");
  if (!RequireOptions(arguments, {"root-key", "serial"}, error)) return Usage(command, error);
  const std::string& directory = arguments.positionals[0];
  TrustStatement statement;
  if (!ParseDecimalU64(arguments.options.at("serial"), statement.serial) || statement.serial == 0) {
    return Usage(command, "--serial needs a plain decimal from 1");
  }
  for (size_t i = 1; i < arguments.positionals.size(); ++i) {
    TrustedKey key;
    if (!ParseCapAndKey(arguments.positionals[i], key, error)) return Usage(command, error);
    statement.keys.push_back(key);
  }
  std::sort(statement.keys.begin(), statement.keys.end(),
            [](const TrustedKey& a, const TrustedKey& b) { return a.blob < b.blob; });
  for (size_t i = 1; i < statement.keys.size(); ++i) {
    if (statement.keys[i].blob == statement.keys[i - 1].blob) {
      return Refused(command, "refused: the key " + TrustedKeyFingerprint(statement.keys[i]) +
                                  " is listed twice");
    }
  }

  const std::string& root_key_path = arguments.options.at("root-key");
  std::string private_pem;
  ByteBuffer root_blob;
  if (!ReadPrivateKeyFile(root_key_path, private_pem, root_blob, error)) {
    return Refused(command, "refused: " + error);
  }
  RefusalListener refusals;
  std::string text;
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
  TrustStatement verified;
  if (!VerifyTrustStatement(root_blob.data(), root_blob.size(), ToBytes(text), signature,
                            verified)) {
    return Refused(command, "refused: " + refusals.Joined("the new statement does not verify"));
  }
  // The ceremony names a fresh directory for each statement: it is made when missing (its parent
  // is not), so that nothing of an older statement can be shipped beside the new one by mistake.
  if (!platform::MakeDirectoryDurably(directory)) {
    return Refused(command, "refused: " + Quote(directory) +
                                " is not a directory and cannot be made (its parent must exist "
                                "and be writable)");
  }
  const std::string text_path = JoinPath(directory, kTrustStatementFile);
  const std::string signature_path = JoinPath(directory, kTrustSignatureFile);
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

// Without --root-key the signature file is not read and the statement is checked for its format
// alone.
int RunTrustShow(const ParsedArguments& arguments) {
  const std::string command = "trust-show";
  std::string error;
  if (arguments.positionals.size() != 1) return Usage(command, "needs exactly one DIR");
  const std::string& directory = arguments.positionals[0];
  const std::string text_path = JoinPath(directory, kTrustStatementFile);
  RefusalListener refusals;
  ByteBuffer text;
  if (!ReadWholeFile(text_path, text, kMaxTrustStatementBytes)) {
    return Refused(command,
                   "refused: " + Quote(text_path) + ": " + refusals.Joined("cannot be read"));
  }
  TrustStatement statement;
  refusals.Clear();
  // VerifyTrustStatement fills statement as well as checking it, so the separate parse is needed
  // just in the branch without a root key.
  if (arguments.options.count("root-key") != 0) {
    ByteBuffer root_blob;
    if (!ReadPublicKeyFile(arguments.options.at("root-key"), root_blob, error)) {
      return Refused(command, "refused: " + error);
    }
    ByteBuffer signature;
    const std::string signature_path = JoinPath(directory, kTrustSignatureFile);
    if (!ReadWholeFile(signature_path, signature, kSignatureBytes) ||
        !VerifyTrustStatement(root_blob.data(), root_blob.size(), text, signature, statement)) {
      return Refused(command, "refused: " + refusals.Joined("the statement does not verify"));
    }
    // Printed after the check has passed, so a listing without this line is one whose signature
    // was not looked at.
    std::cout << "signature: verifies with the root key " << Fingerprint(root_blob) << "\n";
  } else if (!ParseTrustStatement(text, statement)) {
    return Refused(command, "refused: " + refusals.Joined("the statement breaks its format"));
  }
  std::cout << "serial: " << statement.serial << "\n";
  for (const TrustedKey& key : statement.keys) {
    std::cout << "key " << TrustedKeyFingerprint(key) << " cap " << CapText(key.cap) << "\n";
  }
  return kExitSuccess;
}

}  // namespace vornix::publish
