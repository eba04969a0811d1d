#ifndef VORNIX_MANIFEST_TRUST_STATEMENT_H_
#define VORNIX_MANIFEST_TRUST_STATEMENT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_io.h"
#include "fs/install_files.h"
#include "manifest/signed_manifest.h"

namespace vornix {

// The publisher's root key: a second public key blob beside the signing key's RCDATA 101. It only
// signs trust statements, never a manifest; a program built without it ignores any statement.
inline constexpr uint16_t kRootKeyResourceId = 102;

inline constexpr uint64_t kMaxTrustStatementBytes = 16384;
inline constexpr size_t kMaxTrustedKeys = 16;
// A key with no cap counts for every sequence; the file spells it "cap=none".
inline constexpr uint64_t kNoCap = UINT64_MAX;
// The lowest cap that lets a key sign anything: sequence 1 is the baseline, which has no manifest.
inline constexpr uint64_t kLowestCap = 2;

using KeyBlob = std::array<uint8_t, kPublicKeyBlobBytes>;

struct TrustedKey {
  KeyBlob blob{};
  uint64_t cap = kNoCap;  // the highest sequence a manifest signed by this key may name
};

struct TrustStatement {
  uint64_t serial = 0;
  std::vector<TrustedKey> keys;  // ascending by blob bytes, no two alike
};

// Parses trust.txt. Exactly one text stands for a statement (the one FormatTrustStatement
// writes): "VORNIX-TRUST-1", "serial=<n>" with n at least 1, then 1 to 16 lines
// "key=<566 lowercase hex digits of an RSA-2048 public key blob> cap=<n>|cap=none", ascending by
// key and each key once, with n from 2 to 2^64 - 2; every line ends in a line feed and nothing
// follows the last. statement must be freshly constructed; discard it on false.
bool ParseTrustStatement(const ByteBuffer& text, TrustStatement& statement);

// The text of a statement; false when ParseTrustStatement would refuse it (the reason is given).
bool FormatTrustStatement(const TrustStatement& statement, std::string& text);

// The fingerprint of a trusted key, as every tool prints it.
std::string TrustedKeyFingerprint(const TrustedKey& key);

// "3" or "none".
std::string CapText(uint64_t cap);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_TRUST_STATEMENT_H_
