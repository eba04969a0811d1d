/*
 * Puts a TrustPolicy into words for a person and into JSON for a program. Both public functions
 * work from the policy they are given and choose their output by its source, while the small
 * helpers above them supply the fingerprints and the cap wording. The sentences stop early when
 * there is no root key; the JSON has the same top-level keys in every case, with null where one
 * does not apply.
 */
#include "tools/common/trust_report.h"

#include "manifest/key_fingerprint.h"

namespace vornix::tools {
namespace {

// A null signing_blob stands for the key built into the program, so that key's fingerprint is
// given instead.
std::string SigningKeyFingerprint(const TrustPolicy& policy) {
  return policy.signing_blob == nullptr
             ? EmbeddedKeyFingerprint()
             : KeyFingerprint(policy.signing_blob, policy.signing_blob_bytes);
}

// Needs a root_blob that is not null; both callers test for that first.
std::string RootKeyFingerprint(const TrustPolicy& policy) {
  return KeyFingerprint(policy.root_blob, policy.root_blob_bytes);
}

// kNoCap is a marker, not a sequence, so it is tested before the cap is put into text as a number.
std::string CapSentence(uint64_t cap) {
  return cap == kNoCap ? "counts for every sequence"
                       : "counts up to sequence " + CapText(cap) + " and no further";
}

}  // namespace

std::vector<std::string> DescribeTrustPolicy(const TrustPolicy& policy) {
  std::vector<std::string> lines;
  // Decided before source is looked at, and before the root key's fingerprint is taken from a blob
  // that would be null here.
  if (policy.root_blob == nullptr) {
    lines.push_back(
        "No root key is built in: trust.txt and trust.sig are ignored, and a version "
        "counts when it is signed by the signing key " +
        SigningKeyFingerprint(policy) + ".");
    return lines;
  }
  const std::string root_key = RootKeyFingerprint(policy);
  switch (policy.source) {
    case TrustSource::kSigningKey:
      lines.push_back("No trust statement is installed (root key " + root_key +
                      "): a version counts when it is signed by the signing key " +
                      SigningKeyFingerprint(policy) + ".");
      break;
    case TrustSource::kStatement:
      lines.push_back("The trust statement of serial " + std::to_string(policy.statement.serial) +
                      " (" + policy.statement_path + "), signed by the root key " + root_key +
                      ", decides which keys count:");
      // One indented line for each key, in the statement's order, under the heading above: two
      // keys make three lines in all.
      for (const TrustedKey& key : policy.statement.keys) {
        lines.push_back("  key " + TrustedKeyFingerprint(key) + " " + CapSentence(key.cap) + ".");
      }
      break;
    case TrustSource::kBrokenStatement: {
      // Each summary says only what is true of the files found: one of the two alone is no pair.
      std::string line =
          policy.broken == BrokenStatement::kPairRefused
              ? "trust.txt and trust.sig are present but do not make a statement that "
                "the root key " +
                    root_key + " signed"
              : policy.broken_summary + " (root key " + root_key + ")";
      // The empty test comes first because front() on an empty vector is undefined. A reason equal
      // to the summary is left out, so the sentence does not say it twice.
      if (!policy.broken_reasons.empty() &&
          policy.broken_reasons.front() != policy.broken_summary) {
        line += " (" + policy.broken_reasons.front() + ")";
      }
      line +=
          ": no signed version counts until a valid statement is installed, so only the "
          "baseline can run.";
      lines.push_back(line);
      break;
    }
  }
  return lines;
}

// ordered_json keeps keys in the order they are first assigned, so the order of the statements
// here is the order in the output.
nlohmann::ordered_json TrustPolicyJson(const TrustPolicy& policy) {
  nlohmann::ordered_json out;
  // A default-constructed ordered_json is null; both arms are wrapped because the conditional
  // needs one type.
  out["root_key"] = policy.root_blob == nullptr
                        ? nlohmann::ordered_json()
                        : nlohmann::ordered_json(RootKeyFingerprint(policy));
  switch (policy.source) {
    case TrustSource::kSigningKey:
      out["source"] = "signing_key";
      break;
    case TrustSource::kStatement:
      out["source"] = "statement";
      break;
    case TrustSource::kBrokenStatement:
      out["source"] = "broken_statement";
      break;
  }
  // Named only where the signing key decides; under a statement, valid or broken, it is null.
  out["signing_key"] = policy.source == TrustSource::kSigningKey
                           ? nlohmann::ordered_json(SigningKeyFingerprint(policy))
                           : nlohmann::ordered_json();
  if (policy.source == TrustSource::kStatement) {
    nlohmann::ordered_json statement;
    statement["path"] = policy.statement_path;
    statement["serial"] = policy.statement.serial;
    statement["keys"] = nlohmann::ordered_json::array();
    for (const TrustedKey& key : policy.statement.keys) {
      // A cap of 7 is written as the number 7, and kNoCap as null, so that no reader takes the
      // marker for a sequence.
      statement["keys"].push_back({{"fingerprint", TrustedKeyFingerprint(key)},
                                   {"cap", key.cap == kNoCap ? nlohmann::ordered_json()
                                                             : nlohmann::ordered_json(key.cap)}});
    }
    out["statement"] = statement;
  } else {
    out["statement"] = nullptr;
  }
  // The whole list, where the sentences give only the first reason; with no reasons it is an empty
  // array, not null.
  out["reasons"] = policy.broken_reasons;
  return out;
}

}  // namespace vornix::tools
