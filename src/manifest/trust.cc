#include "manifest/trust.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/key_fingerprint.h"
#include "manifest/signed_manifest.h"
#include "platform/file.h"
#include "platform/resource.h"

namespace vornix {
namespace {

std::string StatementName(const TrustStatement& statement) {
  return "the trust statement of serial " + std::to_string(statement.serial);
}

// Reads one pair of statement files and verifies it; the reasons say which file failed.
bool ReadStatementPair(const unsigned char* root_blob, size_t root_blob_bytes,
                       const std::string& text_path, const std::string& signature_path,
                       TrustStatement& statement) {
  ByteBuffer text;
  if (!ReadWholeFile(text_path, text, kMaxTrustStatementBytes)) return false;
  ByteBuffer signature;
  if (!ReadWholeFile(signature_path, signature, kSignatureBytes)) return false;
  return VerifyTrustStatement(root_blob, root_blob_bytes, text, signature, statement);
}

TrustPolicy LoadPolicy(const std::string& root, const unsigned char* signing_blob,
                       size_t signing_blob_bytes, const unsigned char* root_blob,
                       size_t root_blob_bytes) {
  TrustPolicy policy;
  policy.signing_blob = signing_blob;
  policy.signing_blob_bytes = signing_blob_bytes;
  policy.root_blob = root_blob;
  policy.root_blob_bytes = root_blob_bytes;
  // A build without a root key never looks at the files: it behaves as one that predates them.
  if (root_blob == nullptr) return policy;
  const std::string text_path = JoinPath(root, kTrustStatementFile);
  const std::string signature_path = JoinPath(root, kTrustSignatureFile);
  if (!platform::PathExists(text_path) && !platform::PathExists(signature_path)) return policy;

  RefusalListener capture(RefusalListener::Scope::kThread);
  if (ReadStatementPair(root_blob, root_blob_bytes, text_path, signature_path, policy.statement)) {
    policy.source = TrustSource::kStatement;
    policy.statement_path = text_path;
    return policy;
  }
  // An install interrupted between its two renames has the new trust.sig and the new text still
  // under its temporary name; that pair is verified like any other.
  const std::string new_text_path = JoinPath(root, kTrustStatementNewFile);
  TrustStatement interrupted;
  if (platform::PathExists(new_text_path)) {
    RefusalListener ignored(RefusalListener::Scope::kThread);
    if (ReadStatementPair(root_blob, root_blob_bytes, new_text_path, signature_path, interrupted)) {
      policy.source = TrustSource::kStatement;
      policy.statement = std::move(interrupted);
      policy.statement_path = new_text_path;
      return policy;
    }
    // A reader without the state lock may have met an install between its renames and read
    // trust.new just after it became trust.txt: the final pair is in place now.
    if (ReadStatementPair(root_blob, root_blob_bytes, text_path, signature_path, interrupted)) {
      policy.source = TrustSource::kStatement;
      policy.statement = std::move(interrupted);
      policy.statement_path = text_path;
      return policy;
    }
  }
  policy.source = TrustSource::kBrokenStatement;
  policy.statement = TrustStatement{};
  policy.broken_reasons = capture.TakeReasons();
  if (RefusalsWanted() && policy.broken_reasons.empty()) {
    policy.broken_reasons.push_back("trust.txt cannot be read");
  }
  return policy;
}

// The signature checks of the listed keys run quietly: only the outcome over all of them is a
// reason worth giving.
bool LoadUnderStatement(const TrustPolicy& policy, const std::string& manifest_path,
                        const std::string& signature_path, Manifest& manifest,
                        ManifestSigner* signer) {
  const TrustedKey* matched = nullptr;
  const bool loaded = LoadManifestVerifiedBy(
      manifest_path, signature_path, manifest,
      [&](const ByteBuffer& text, const ByteBuffer& signature) {
        if (signature.size() != kSignatureBytes) {
          Refuse([&] {
            return "manifest.sig is " + std::to_string(signature.size()) +
                   " bytes, a signature is " + std::to_string(kSignatureBytes);
          });
          return false;
        }
        // The key that signs new versions is the one without a cap, or with the highest: tried
        // first, it is usually the only RSA check a start makes beyond the statement's own.
        const std::vector<TrustedKey>& keys = policy.statement.keys;
        std::vector<size_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return keys[a].cap > keys[b].cap; });
        for (size_t index : order) {
          const TrustedKey& key = keys[index];
          RefusalListener quiet(RefusalListener::Scope::kThread);
          if (VerifyManifestSignatureWithKey(key.blob.data(), key.blob.size(), text, signature)) {
            matched = &key;
            return true;
          }
        }
        Refuse([&] {
          return "the signature does not verify with any key of " + StatementName(policy.statement);
        });
        return false;
      });
  if (!loaded) return false;
  if (manifest.sequence > matched->cap) {
    Refuse([&] {
      return "manifest names sequence " + DecimalU64(manifest.sequence) + " and is signed by key " +
             TrustedKeyFingerprint(*matched) + ", which " + StatementName(policy.statement) +
             " caps at sequence " + CapText(matched->cap);
    });
    return false;
  }
  if (signer != nullptr) {
    signer->fingerprint = TrustedKeyFingerprint(*matched);
    signer->cap = matched->cap;
    signer->from_statement = true;
  }
  return true;
}

}  // namespace

const unsigned char* EmbeddedRootKey(size_t& bytes) {
  const platform::ResourceEntry* resource =
      platform::FindEmbeddedResource(platform::kResourceTypeRcdata, kRootKeyResourceId);
  if (resource == nullptr) return nullptr;
  bytes = platform::SizeofResource(resource);
  return platform::LockResource(resource);
}

TrustPolicy LoadTrustPolicy(const std::string& root) {
  size_t root_blob_bytes = 0;
  const unsigned char* root_blob = EmbeddedRootKey(root_blob_bytes);
  return LoadPolicy(root, nullptr, 0, root_blob, root_blob_bytes);
}

TrustPolicy LoadTrustPolicyWithKeys(const std::string& root, const unsigned char* signing_blob,
                                    size_t signing_blob_bytes, const unsigned char* root_blob,
                                    size_t root_blob_bytes) {
  return LoadPolicy(root, signing_blob, signing_blob_bytes, root_blob, root_blob_bytes);
}

bool VerifyTrustStatement(const unsigned char* root_blob, size_t root_blob_bytes,
                          const ByteBuffer& text, const ByteBuffer& signature,
                          TrustStatement& statement) {
  if (signature.size() != kSignatureBytes) {
    Refuse([&] {
      return "trust.sig is " + std::to_string(signature.size()) + " bytes, a signature is " +
             std::to_string(kSignatureBytes);
    });
    return false;
  }
  bool verified = false;
  {
    RefusalListener quiet(RefusalListener::Scope::kThread);
    verified = VerifyManifestSignatureWithKey(root_blob, root_blob_bytes, text, signature);
  }
  if (!verified) {
    Refuse("trust.sig does not verify trust.txt with the root key");
    return false;
  }
  TrustStatement parsed;
  if (!ParseTrustStatement(text, parsed)) return false;
  // The root key says which keys sign; if it signed manifests too, a leak of an online key and of
  // the root would be one and the same event.
  const std::string root_fingerprint = KeyFingerprint(root_blob, root_blob_bytes);
  for (const TrustedKey& key : parsed.keys) {
    if (TrustedKeyFingerprint(key) == root_fingerprint) {
      Refuse("trust.txt lists the root key itself as a signing key");
      return false;
    }
  }
  statement = std::move(parsed);
  return true;
}

bool LoadTrustedManifest(const TrustPolicy& policy, const std::string& manifest_path,
                         const std::string& signature_path, Manifest& manifest,
                         ManifestSigner* signer) {
  switch (policy.source) {
    case TrustSource::kSigningKey: {
      const bool loaded =
          policy.signing_blob == nullptr
              ? LoadSignedManifest(manifest_path, signature_path, manifest)
              : LoadSignedManifestWithKey(policy.signing_blob, policy.signing_blob_bytes,
                                          manifest_path, signature_path, manifest);
      if (loaded && signer != nullptr) {
        signer->fingerprint = policy.signing_blob == nullptr
                                  ? EmbeddedKeyFingerprint()
                                  : KeyFingerprint(policy.signing_blob, policy.signing_blob_bytes);
        signer->cap = kNoCap;
        signer->from_statement = false;
      }
      return loaded;
    }
    case TrustSource::kStatement:
      return LoadUnderStatement(policy, manifest_path, signature_path, manifest, signer);
    case TrustSource::kBrokenStatement:
      for (const std::string& reason : policy.broken_reasons) DeliverRefusal(reason);
      Refuse(
          "trust.txt and trust.sig are present but do not make a statement the root key signed, "
          "so no signed version is trusted until a valid statement is installed");
      return false;
  }
  return false;
}

}  // namespace vornix
