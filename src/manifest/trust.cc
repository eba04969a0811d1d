#include "manifest/trust.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/refusal.h"
#include "build_info.h"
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

// One file of the statement as one reading found it.
struct StatementFile {
  bool present = false;  // something is at the path
  bool read = false;     // and it was read whole, within the statement's limit
  ByteBuffer bytes;
  std::vector<std::string> reasons;  // why it could not be read

  bool operator==(const StatementFile& other) const {
    return present == other.present && read == other.read && bytes == other.bytes;
  }
};

// The three files a reader needs, read one after the other without the state lock: an install
// may rename between any two reads, which is why a reading that does not make a statement is
// read again (see LoadPolicy).
struct StatementFiles {
  StatementFile text;
  StatementFile signature;
  StatementFile new_text;  // trust.new, which an install leaves beside the new trust.sig
  bool operator==(const StatementFiles& other) const = default;
};

StatementFile ReadStatementFile(const std::string& path, uint64_t limit) {
  StatementFile file;
  file.present = platform::PathExists(path);
  if (!file.present) return file;
  RefusalListener capture(RefusalListener::Scope::kThread);
  file.read = ReadWholeFile(path, file.bytes, limit);
  if (!file.read) {
    file.bytes.clear();
    file.reasons = capture.TakeReasons();
  }
  return file;
}

StatementFiles ReadStatementFiles(const std::string& root) {
  StatementFiles files;
  files.text = ReadStatementFile(JoinPath(root, kTrustStatementFile), kMaxTrustStatementBytes);
  files.signature = ReadStatementFile(JoinPath(root, kTrustSignatureFile), kSignatureBytes);
  files.new_text =
      ReadStatementFile(JoinPath(root, kTrustStatementNewFile), kMaxTrustStatementBytes);
  return files;
}

std::string LowestSerialClause(uint64_t lowest_serial) {
  return "this program takes only a statement of serial " + DecimalU64(lowest_serial) +
         " or higher";
}

// Whether text and signature make a statement this program takes: the root key signed it and
// its serial is not below the lowest one built in.
bool AcceptPair(const TrustPolicy& policy, const ByteBuffer& text, const ByteBuffer& signature,
                uint64_t lowest_serial, TrustStatement& statement, bool& too_low) {
  TrustStatement verified;
  if (!VerifyTrustStatement(policy.root_blob, policy.root_blob_bytes, text, signature, verified)) {
    return false;
  }
  if (verified.serial < lowest_serial) {
    too_low = true;
    Refuse([&] {
      return "the statement's serial " + DecimalU64(verified.serial) + " is below " +
             DecimalU64(lowest_serial) + ", the lowest serial this program takes";
    });
    return false;
  }
  statement = std::move(verified);
  return true;
}

// Judges one reading. False leaves policy broken, with the reasons and the summary that say why.
bool JudgeReading(const std::string& root, const StatementFiles& files, uint64_t lowest_serial,
                  TrustPolicy& policy) {
  policy.source = TrustSource::kSigningKey;
  policy.statement = TrustStatement{};
  policy.statement_path.clear();
  policy.broken_reasons.clear();
  policy.broken_summary.clear();
  if (!files.text.present && !files.signature.present) {
    if (lowest_serial == 0) return true;
    // A bootstrap that requires a statement must not take its deletion for the time before the
    // first one: that would bring back the signing key without a cap.
    policy.source = TrustSource::kBrokenStatement;
    policy.broken = BrokenStatement::kNoStatement;
    policy.broken_summary = "no trust statement is installed (no trust.txt, no trust.sig), and " +
                            LowestSerialClause(lowest_serial);
    if (RefusalsWanted()) policy.broken_reasons.push_back(policy.broken_summary);
    return false;
  }
  RefusalListener capture(RefusalListener::Scope::kThread);
  bool too_low = false;
  if (files.text.read && files.signature.read &&
      AcceptPair(policy, files.text.bytes, files.signature.bytes, lowest_serial, policy.statement,
                 too_low)) {
    policy.source = TrustSource::kStatement;
    policy.statement_path = JoinPath(root, kTrustStatementFile);
    return true;
  }
  for (const StatementFile* file : {&files.text, &files.signature}) {
    for (const std::string& reason : file->reasons) DeliverRefusal(reason);
  }
  // An install interrupted between its two renames has the new trust.sig and the new text still
  // under its temporary name; that pair is verified like any other.
  if (files.new_text.read && files.signature.read) {
    RefusalListener ignored(RefusalListener::Scope::kThread);
    bool ignored_too_low = false;
    if (AcceptPair(policy, files.new_text.bytes, files.signature.bytes, lowest_serial,
                   policy.statement, ignored_too_low)) {
      policy.source = TrustSource::kStatement;
      policy.statement_path = JoinPath(root, kTrustStatementNewFile);
      return true;
    }
  }
  policy.source = TrustSource::kBrokenStatement;
  policy.statement = TrustStatement{};
  if (!files.signature.present) {
    policy.broken = BrokenStatement::kSignatureMissing;
    policy.broken_summary = "trust.txt is present but trust.sig is missing";
  } else if (!files.text.present) {
    policy.broken = BrokenStatement::kTextMissing;
    policy.broken_summary = "trust.sig is present but trust.txt is missing";
  } else if (too_low) {
    policy.broken = BrokenStatement::kSerialTooLow;
    policy.broken_summary =
        "the trust statement is signed by the root key but " + LowestSerialClause(lowest_serial);
  } else {
    policy.broken = BrokenStatement::kPairRefused;
    policy.broken_summary =
        "trust.txt and trust.sig are present but do not make a statement the root key signed";
  }
  policy.broken_reasons = capture.TakeReasons();
  if (RefusalsWanted() && policy.broken_reasons.empty()) {
    policy.broken_reasons.push_back(policy.broken_summary);
  }
  return false;
}

// How often a reader reads the files again when they change under it. An install renames twice,
// so a reading can meet at most a few of them half done; one that keeps changing is an attack or
// a storm of installs, and is judged broken.
constexpr int kMaxStatementReadings = 8;

TrustPolicy LoadPolicy(const std::string& root, const unsigned char* signing_blob,
                       size_t signing_blob_bytes, const unsigned char* root_blob,
                       size_t root_blob_bytes, uint64_t lowest_serial) {
  TrustPolicy policy;
  policy.signing_blob = signing_blob;
  policy.signing_blob_bytes = signing_blob_bytes;
  policy.root_blob = root_blob;
  policy.root_blob_bytes = root_blob_bytes;
  policy.lowest_serial = lowest_serial;
  // A build without a root key never looks at the files: it behaves as one that predates them.
  if (root_blob == nullptr) return policy;
  // Readers hold no lock (vornix_verify_version, the doctor), so a reading may fall between an
  // install's renames or between two installs: only one that reads back the same twice, byte for
  // byte, is taken for a broken statement.
  StatementFiles files = ReadStatementFiles(root);
  for (int reading = 1;; ++reading) {
    if (JudgeReading(root, files, lowest_serial, policy)) return policy;
    if (reading == kMaxStatementReadings) return policy;
    StatementFiles again = ReadStatementFiles(root);
    if (again == files) return policy;
    files = std::move(again);
  }
}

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
        matched = StatementKeyThatSigned(policy, text, signature);
        if (matched != nullptr) return true;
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

uint64_t LowestTrustSerial() { return kLowestTrustSerialOfBuild; }

TrustPolicy LoadTrustPolicy(const std::string& root) {
  size_t root_blob_bytes = 0;
  const unsigned char* root_blob = EmbeddedRootKey(root_blob_bytes);
  return LoadPolicy(root, nullptr, 0, root_blob, root_blob_bytes, LowestTrustSerial());
}

TrustPolicy LoadTrustPolicyWithKeys(const std::string& root, const unsigned char* signing_blob,
                                    size_t signing_blob_bytes, const unsigned char* root_blob,
                                    size_t root_blob_bytes, uint64_t lowest_serial) {
  return LoadPolicy(root, signing_blob, signing_blob_bytes, root_blob, root_blob_bytes,
                    lowest_serial);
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

const TrustedKey* StatementKeyThatSigned(const TrustPolicy& policy, const ByteBuffer& text,
                                         const ByteBuffer& signature, uint64_t lowest_cap) {
  const std::vector<TrustedKey>& keys = policy.statement.keys;
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a].cap > keys[b].cap; });
  for (size_t index : order) {
    const TrustedKey& key = keys[index];
    if (key.cap < lowest_cap) continue;
    RefusalListener quiet(RefusalListener::Scope::kThread);
    if (VerifyManifestSignatureWithKey(key.blob.data(), key.blob.size(), text, signature)) {
      return &key;
    }
  }
  return nullptr;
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
      for (const std::string& reason : policy.broken_reasons) {
        if (reason != policy.broken_summary) DeliverRefusal(reason);
      }
      Refuse([&] {
        return policy.broken_summary +
               ", so no signed version is trusted until a valid statement is installed";
      });
      return false;
  }
  return false;
}

}  // namespace vornix
