// The reader and writer of pointer.txt and the checks an updater makes of a pointer it fetched.

#include "update/pointer.h"

#include <array>
#include <string_view>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/hex.h"
#include "fs/path.h"
#include "manifest/parser.h"
#include "manifest/signed_manifest.h"

namespace vornix {
namespace {

constexpr std::string_view kHeaderLine = "VORNIX-POINTER-1";
constexpr size_t kDigestHexDigits = 64;

bool IsLowercaseHexDigest(std::string_view text) {
  return text.size() == kDigestHexDigits && IsLowercaseHex(text);
}

std::string LineLabel(size_t line_number) {
  return "pointer.txt line " + std::to_string(line_number);
}

// One "name=value" line whose value is a number from lowest up, in its shortest form.
bool ReadNumberLine(const std::string& line, size_t line_number, std::string_view name,
                    uint64_t lowest, uint64_t& value) {
  // The length test comes first, so that line[name.size()] exists. The "=" right after the name
  // keeps a longer name that begins the same from passing: "sequences=5" is not a "sequence" line.
  if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 ||
      line[name.size()] != '=') {
    Refuse([&] { return LineLabel(line_number) + " is not \"" + std::string(name) + "=<n>\""; });
    return false;
  }
  uint64_t read = 0;
  // Refusing leading zeros leaves one spelling per number: "serial=7" passes, "serial=07" does
  // not. The number is read into a local first, so value is untouched when the line is refused.
  if (ReadDecimal(std::string_view(line).substr(name.size() + 1), UINT64_MAX,
                  LeadingZeros::kRefused, read) != DecimalForm::kNumber ||
      read < lowest) {
    Refuse([&] {
      return LineLabel(line_number) + ": " + std::string(name) +
             " is not a plain decimal of at least " + DecimalU64(lowest);
    });
    return false;
  }
  value = read;
  return true;
}

bool ReadDigestLine(const std::string& line, size_t line_number, std::string_view name,
                    std::string& digest) {
  // An empty value fails with the rest, since the digest must have all of its 64 digits.
  if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 ||
      line[name.size()] != '=' ||
      !IsLowercaseHexDigest(std::string_view(line).substr(name.size() + 1))) {
    Refuse([&] {
      return LineLabel(line_number) + " is not \"" + std::string(name) +
             "=\" and 64 lowercase hex digits";
    });
    return false;
  }
  digest = line.substr(name.size() + 1);
  return true;
}

}  // namespace

bool ParsePointer(const ByteBuffer& text, ChannelPointer& pointer) {
  if (text.size() > kMaxPointerBytes) {
    Refuse([&] {
      return "pointer.txt is " + std::to_string(text.size()) + " bytes, more than " +
             std::to_string(kMaxPointerBytes);
    });
    return false;
  }
  // A text cut off within its last line is caught here, before any line is read.
  if (text.empty() || text.back() != '\n') {
    Refuse("pointer.txt does not end with a line feed");
    return false;
  }
  // Every field is printable ASCII without blanks; a control byte or a byte above 0x7e fails the
  // line it is in.
  for (uint8_t byte : text) {
    // This also refuses a carriage return, so a pointer.txt whose line ends were turned into CR LF
    // does not parse.
    if (byte != '\n' && (byte <= 0x20 || byte >= 0x7f)) {
      Refuse("pointer.txt holds a byte that is not printable ASCII");
      return false;
    }
  }
  const std::string content(text.begin(), text.end());
  size_t position = 0;
  ManifestLineReader reader(content, position);
  if (reader.NextLine() != kHeaderLine) {
    Refuse("pointer.txt line 1 is not \"VORNIX-POINTER-1\"");
    return false;
  }
  ChannelPointer parsed;
  // The || chain runs from left to right and stops at the first bad line, so the calls take the
  // lines in file order and the line numbers in the reasons stay right.
  if (!ReadNumberLine(reader.NextLine(), 2, "serial", 1, parsed.serial) ||
      !ReadNumberLine(reader.NextLine(), 3, "sequence", 2, parsed.sequence) ||
      !ReadNumberLine(reader.NextLine(), 4, "expires", 1, parsed.expires) ||
      !ReadDigestLine(reader.NextLine(), 5, "manifest", parsed.manifest_sha256) ||
      !ReadDigestLine(reader.NextLine(), 6, "index", parsed.index_sha256)) {
    return false;
  }
  if (position != content.size()) {
    Refuse("pointer.txt has lines after line 6");
    return false;
  }
  pointer = std::move(parsed);
  return true;
}

// Checks nothing: a field out of range, such as serial 0, gives a text that ParsePointer refuses.
std::string FormatPointer(const ChannelPointer& pointer) {
  std::string text(kHeaderLine);
  text += "\nserial=" + DecimalU64(pointer.serial);
  text += "\nsequence=" + DecimalU64(pointer.sequence);
  text += "\nexpires=" + DecimalU64(pointer.expires);
  text += "\nmanifest=" + pointer.manifest_sha256;
  text += "\nindex=" + pointer.index_sha256;
  text += "\n";
  return text;
}

bool VerifyUnderTrustPolicy(const TrustPolicy& policy, const ByteBuffer& text,
                            const ByteBuffer& signature, uint64_t sequence) {
  if (signature.size() != kSignatureBytes) {
    Refuse([&] {
      return "the signature is " + std::to_string(signature.size()) + " bytes, a signature is " +
             std::to_string(kSignatureBytes);
    });
    return false;
  }
  switch (policy.source) {
    case TrustSource::kSigningKey:
      // Without a key blob in the policy the check goes through VerifyManifestSignature, which is
      // given no key; with one, that blob is the key.
      if (policy.signing_blob == nullptr
              ? VerifyManifestSignature(text, signature)
              : VerifyManifestSignatureWithKey(policy.signing_blob, policy.signing_blob_bytes, text,
                                               signature)) {
        return true;
      }
      Refuse("the signature does not verify with the signing key");
      return false;
    case TrustSource::kStatement:
      // The sequence matters in this case alone: a statement's key may sign text correctly and
      // still be refused because its cap is below the version.
      if (StatementKeyThatSigned(policy, text, signature, sequence) != nullptr) return true;
      Refuse([&] {
        return "the signature does not verify with any key the trust statement accepts for "
               "sequence " +
               DecimalU64(sequence);
      });
      return false;
    case TrustSource::kBrokenStatement:
      // The reasons found when the statement was loaded are delivered again, so that the present
      // listener gets them before the summary.
      for (const std::string& reason : policy.broken_reasons) DeliverRefusal(reason);
      Refuse("the install's trust statement is broken, so no signature is trusted");
      return false;
  }
  // Reached only by a source outside the three cases, which trusts nothing.
  return false;
}

std::string UtcTimeText(uint64_t seconds) {
  // Days to a civil date in the proleptic Gregorian calendar (eras of 400 years).
  const uint64_t days = seconds / 86400;
  const uint64_t of_day = seconds % 86400;
  // Days are counted from 0000-03-01, which lies 719468 days before 1970-01-01. Starting years in
  // March puts the leap day last. For 1799065800 seconds, days is 20822 and z 740290, so era is 5
  // and doe 9805.
  const uint64_t z = days + 719468;
  const uint64_t era = z / 146097;
  const uint64_t doe = z - era * 146097;
  // The divisions take out the leap days before 365 divides: doe 9805 gives (9805 - 6) / 365 = 26,
  // and doy is then 309.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on have 153 days. doy 309 gives mp 10, day 4 and month 1; January and
  // February belong to the next civil year, hence the 1 added below: 2027-01-04.
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const auto two = [](uint64_t value) {
    return std::string(value < 10 ? "0" : "") + DecimalU64(value);
  };
  return DecimalU64(year) + "-" + two(month) + "-" + two(day) + " " + two(of_day / 3600) + ":" +
         two(of_day / 60 % 60) + ":" + two(of_day % 60) + " UTC";
}

}  // namespace vornix
