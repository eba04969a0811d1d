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

// The file a crash between the two renames of an install leaves beside the new trust.sig: the
// new trust.txt under its temporary name (see InstallTrustStatement).
inline constexpr char kTrustStatementNewFile[] = "trust.new";
inline constexpr char kTrustSignatureNewFile[] = "trust.sig.new";

enum class TrustSource {
  kSigningKey,       // no root key built in, or no statement in the install: the signing key alone
  kStatement,        // a statement the root key signed: the keys and caps it lists
  kBrokenStatement,  // a statement is present but does not verify or parse: no signed version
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
};

// The rule of this program for the install at root: its embedded root key (RCDATA 102) and
// signing key (RCDATA 101).
TrustPolicy LoadTrustPolicy(const std::string& root);

// The same rule with keys the caller holds, so that a support tool judges an install as a
// bootstrap built with these keys would. A null root_blob stands for a build without a root key.
TrustPolicy LoadTrustPolicyWithKeys(const std::string& root, const unsigned char* signing_blob,
                                    size_t signing_blob_bytes, const unsigned char* root_blob,
                                    size_t root_blob_bytes);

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

// LoadSignedManifest under the policy: with kSigningKey exactly today's check; with kStatement
// the signature must verify under one listed key and the manifest's sequence must not exceed
// that key's cap; with kBrokenStatement every manifest is refused. signer is set on true.
bool LoadTrustedManifest(const TrustPolicy& policy, const std::string& manifest_path,
                         const std::string& signature_path, Manifest& manifest,
                         ManifestSigner* signer = nullptr);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_TRUST_H_
