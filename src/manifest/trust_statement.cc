// ParseTrustStatement and FormatTrustStatement, with the words of each refusal.

#include "manifest/trust_statement.h"

#include <algorithm>
#include <string_view>

#include "base/refusal.h"
#include "fs/hex.h"
#include "manifest/key_fingerprint.h"
#include "manifest/parser.h"
#include "manifest/signed_manifest.h"

namespace vornix {
namespace {

// Turns the text of trust.txt into a TrustStatement and back, keeping one accepted spelling per
// statement. Parsing checks the size and the final line feed, then reads the header, the serial
// and the key lines in that order, stopping with a refusal at the first rule broken. Formatting
// builds the text and runs it through the same parser before handing it out, so both directions
// obey one set of rules.
constexpr std::string_view kHeaderLine = "VORNIX-TRUST-1";
constexpr std::string_view kSerialKey = "serial=";
constexpr std::string_view kKeyKey = "key=";
constexpr std::string_view kCapKey = " cap=";
constexpr std::string_view kNoCapText = "none";
// Two digits per blob byte: the 566 digits of a key line stand for 283 bytes.
constexpr size_t kKeyHexDigits = 2 * std::tuple_size_v<KeyBlob>;

std::string LineLabel(size_t line_number) {
  return "trust.txt line " + std::to_string(line_number);
}

bool ReadKeyHex(std::string_view hex, KeyBlob& blob) {
  return ReadLowercaseHex(hex, blob.data(), blob.size());
}

// The header of an RSA-2048 public key blob with a 3-byte exponent, the only keys the bootstrap
// can verify with.
bool HasPublicKeyHeader(const KeyBlob& blob) {
  constexpr auto kHeader = PublicKeyBlobHeaderBytes();
  return std::equal(kHeader.begin(), kHeader.end(), blob.begin());
}

// A cap other than "none" is a plain decimal from kLowestCap up; the largest value would mean
// the same as "none", and one meaning has one spelling.
bool ReadCap(const std::string& text, uint64_t& cap) {
  if (text == kNoCapText) {
    cap = kNoCap;
    return true;
  }
  uint64_t value = 0;
  // Both ends are shut out: "1" is below kLowestCap, and 18446744073709551615 equals kNoCap, which
  // must be spelled "none". cap is written only after every test passes.
  if (!ParseDecimalU64(text, value) || value < kLowestCap || value == kNoCap) return false;
  cap = value;
  return true;
}

bool ParseKeyLine(const std::string& line, size_t line_number, TrustedKey& key) {
  if (line.compare(0, kKeyKey.size(), kKeyKey) != 0) {
    Refuse([&] { return LineLabel(line_number) + " does not begin with \"key=\""; });
    return false;
  }
  // The first " cap=" ends the key, at index 570 when the key has its 566 digits. Stray text
  // before it fails as hex, and stray text after it fails as a cap.
  const size_t cap_at = line.find(kCapKey, kKeyKey.size());
  if (cap_at == std::string::npos) {
    Refuse([&] { return LineLabel(line_number) + " has no \" cap=\" after its key"; });
    return false;
  }
  const std::string_view hex =
      std::string_view(line).substr(kKeyKey.size(), cap_at - kKeyKey.size());
  if (!ReadKeyHex(hex, key.blob)) {
    Refuse([&] {
      return LineLabel(line_number) + ": the key is not " + std::to_string(kKeyHexDigits) +
             " lowercase hex digits";
    });
    return false;
  }
  if (!HasPublicKeyHeader(key.blob)) {
    Refuse([&] { return LineLabel(line_number) + ": the key is not an RSA-2048 public key blob"; });
    return false;
  }
  if (!ReadCap(line.substr(cap_at + kCapKey.size()), key.cap)) {
    Refuse([&] {
      return LineLabel(line_number) + ": the cap is neither \"none\" nor a plain decimal from " +
             std::to_string(kLowestCap) + " to 18446744073709551614";
    });
    return false;
  }
  return true;
}

}  // namespace

// Results go straight into statement, so a refusal can leave a serial and earlier keys behind.
// Keys already present on entry would count towards the limit and take part in the order check.
bool ParseTrustStatement(const ByteBuffer& text, TrustStatement& statement) {
  if (text.size() > kMaxTrustStatementBytes) {
    Refuse([&] {
      return "trust.txt is " + std::to_string(text.size()) + " bytes, more than " +
             std::to_string(kMaxTrustStatementBytes);
    });
    return false;
  }
  // The empty test must come first, since back() needs at least one byte.
  if (text.empty() || text.back() != '\n') {
    Refuse("trust.txt does not end with a line feed");
    return false;
  }
  // Lines are cut at line feeds alone; any other control byte or non-ASCII byte fails the line
  // it is in, since no field allows it.
  const std::string content(text.begin(), text.end());
  size_t position = 0;
  // The reader moves position forward as it cuts lines, and the key loop below ends when position
  // reaches the end of content.
  ManifestLineReader reader(content, position);
  size_t line_number = 0;

  std::string line = reader.NextLine();
  ++line_number;
  if (line != kHeaderLine) {
    Refuse("trust.txt line 1 is not \"VORNIX-TRUST-1\"");
    return false;
  }
  line = reader.NextLine();
  ++line_number;
  // The prefix test guards substr, which would throw on a line shorter than "serial=".
  if (line.compare(0, kSerialKey.size(), kSerialKey) != 0 ||
      !ParseDecimalU64(line.substr(kSerialKey.size()), statement.serial) || statement.serial == 0) {
    Refuse("trust.txt line 2 is not \"serial=<n>\" with a plain decimal n from 1 up");
    return false;
  }
  while (position < content.size()) {
    line = reader.NextLine();
    ++line_number;
    // Tested before the line is parsed, so a 17th line is refused for the count whatever it holds.
    if (statement.keys.size() == kMaxTrustedKeys) {
      Refuse(
          [&] { return "trust.txt lists more than " + std::to_string(kMaxTrustedKeys) + " keys"; });
      return false;
    }
    TrustedKey key;
    if (!ParseKeyLine(line, line_number, key)) return false;
    // Comparing with the last key alone is enough, because the earlier ones already ascend. Strict
    // order also refuses a repeated key, even with a different cap. Byte order equals the order of
    // the hex text, as '0' to '9' sort before 'a' to 'f'.
    if (!statement.keys.empty() && !(statement.keys.back().blob < key.blob)) {
      Refuse([&] {
        return LineLabel(line_number) +
               ": keys must be listed in ascending order of their hex digits, each once";
      });
      return false;
    }
    statement.keys.push_back(key);
  }
  if (statement.keys.empty()) {
    Refuse("trust.txt lists no key");
    return false;
  }
  return true;
}

bool FormatTrustStatement(const TrustStatement& statement, std::string& text) {
  std::string result(kHeaderLine);
  result += "\n";
  result += std::string(kSerialKey) + std::to_string(statement.serial) + "\n";
  for (const TrustedKey& key : statement.keys) {
    result += kKeyKey;
    AppendLowercaseHex(key.blob.data(), key.blob.size(), result);
    result += std::string(kCapKey) + CapText(key.cap) + "\n";
  }
  // The parser holds every rule; asking it keeps the writer from a second copy of them.
  TrustStatement parsed;
  // Keys out of order are refused here, not sorted, and text keeps its old value on failure.
  if (!ParseTrustStatement(ByteBuffer(result.begin(), result.end()), parsed)) return false;
  text = std::move(result);
  return true;
}

std::string TrustedKeyFingerprint(const TrustedKey& key) {
  return KeyFingerprint(key.blob.data(), key.blob.size());
}

// Does no range check: a cap of 1 becomes "1", which ReadCap then refuses when
// FormatTrustStatement parses its own text.
std::string CapText(uint64_t cap) {
  return cap == kNoCap ? std::string(kNoCapText) : std::to_string(cap);
}

}  // namespace vornix
