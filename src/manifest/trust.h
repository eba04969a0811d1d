#ifndef VORNIX_MANIFEST_TRUST_H_
#define VORNIX_MANIFEST_TRUST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_io.h"
#include "manifest/manifest.h"
#include "manifest/trust_statement.h"

namespace vornix {

enum class TrustSource {
  kSigningKey,  // no root key built in, or no statement in the install: the signing key alone
  kStatement,   // a statement the root key signed: the keys and caps it lists
  // A statement is present but does not verify or parse, only one of its two files is there, or
  // the build requires a statement (a lowest serial) and none of that serial is installed: no
  // signed version counts, and only the baseline runs.
  kBrokenStatement,
};

enum class BrokenStatement {
  kPairRefused,       // both files are there, but not a statement the root key signed
  kSerialTooLow,      // the root key signed it, but its serial is below the build's lowest
  kTextMissing,       // trust.sig without trust.txt
  kSignatureMissing,  // trust.txt without trust.sig
  kNoStatement,       // neither, while the build requires a statement
};

// Which keys decide whether a manifest counts, for one install. A statement that is present but
// cannot be trusted never widens trust: it closes it, so that damaging the file cannot bring back
// a key it capped. Only the baseline, which has no manifest, still runs.
struct TrustPolicy {
  TrustSource source = TrustSource::kSigningKey;
  // kSigningKey: the key that signs; null means the embedded RCDATA 101.
  const unsigned char* signing_blob = nullptr;
  size_t signing_blob_bytes = 0;
  // The root key that statements are checked with; null when the program has none.
  const unsigned char* root_blob = nullptr;
  size_t root_blob_bytes = 0;
  TrustStatement statement;    // kStatement
  std::string statement_path;  // kStatement: trust.txt, or trust.new after an interrupted install
  std::vector<std::string> broken_reasons;  // kBrokenStatement, when refusals are wanted
  // kBrokenStatement: what is wrong, and the same in one clause, true for the files as found
  // ("trust.sig is present but trust.txt is missing").
  BrokenStatement broken = BrokenStatement::kPairRefused;
  std::string broken_summary;
  // The lowest serial this program takes (0: any); below it, or without a statement, the install
  // counts as holding a broken statement.
  uint64_t lowest_serial = 0;
};

// The lowest statement serial this build takes (the VORNIX_TRUST_LOWEST_SERIAL build setting):
// 0 takes any statement and, without one, the signing key; above 0 a missing statement, or one
// of a lower serial, is broken, so that deleting the files cannot bring back an uncapped key.
uint64_t LowestTrustSerial();

// The rule of this program for the install at root: its embedded root key (RCDATA 102) and
// signing key (RCDATA 101).
TrustPolicy LoadTrustPolicy(const std::string& root);

// The same rule with keys the caller holds, so that a support tool judges an install as a
// bootstrap built with these keys would. A null root_blob stands for a build without a root key.
// Without a lock, a reading that meets an install half done is read again, so that a reader sees
// the old statement or the new one, never a broken pair.
TrustPolicy LoadTrustPolicyWithKeys(const std::string& root, const unsigned char* signing_blob,
                                    size_t signing_blob_bytes, const unsigned char* root_blob,
                                    size_t root_blob_bytes,
                                    uint64_t lowest_serial = LowestTrustSerial());

// The policy of LoadTrustPolicy for one install, read the first time it is asked for and then
// kept: a start judges every version it checks under one reading of the statement, and reads
// none while it meets only the baseline, which is judged without a manifest.
class InstallTrustPolicy {
 public:
  explicit InstallTrustPolicy(std::string root) : root_(std::move(root)) {}
  const TrustPolicy& Get() {
    if (!policy_) policy_ = LoadTrustPolicy(root_);
    return *policy_;
  }

 private:
  std::string root_;
  std::optional<TrustPolicy> policy_;
};

// The embedded root key; null when this program has none.
const unsigned char* EmbeddedRootKey(size_t& bytes);

// Whether text and signature make a statement that the root key signed and that names keys the
// root key may delegate to (never itself); statement is valid only on true.
bool VerifyTrustStatement(const unsigned char* root_blob, size_t root_blob_bytes,
                          const ByteBuffer& text, const ByteBuffer& signature,
                          TrustStatement& statement);

// Who signed a manifest that counts, and up to which sequence that key counts.
struct ManifestSigner {
  std::string fingerprint;
  uint64_t cap = kNoCap;
  bool from_statement = false;
};

// The key of policy's statement (kStatement) whose signature over text verifies, trying first
// the keys that count longest (the one that signs new versions is usually the only RSA check
// made); keys capped below lowest_cap are skipped. The checks are quiet, so the caller words the
// refusal; null when no listed key verifies. Manifests and channel pointers share this rule.
const TrustedKey* StatementKeyThatSigned(const TrustPolicy& policy, const ByteBuffer& text,
                                         const ByteBuffer& signature, uint64_t lowest_cap = 0);

// LoadSignedManifest under the policy: with kSigningKey exactly today's check; with kStatement
// the signature must verify under one listed key and the manifest's sequence must not exceed
// that key's cap; with kBrokenStatement every manifest is refused. signer is set on true.
bool LoadTrustedManifest(const TrustPolicy& policy, const std::string& manifest_path,
                         const std::string& signature_path, Manifest& manifest,
                         ManifestSigner* signer = nullptr);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_TRUST_H_
