// The trust statement's text form: the one text of a statement parsed and written back, every other
// form refused.

#include "manifest/trust_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/hex.h"
#include "support/trust_statement.h"

namespace vornix {
namespace {

// Holds the text of a trust statement to one spelling: a header line, a serial, then one line per
// key with its cap. One test parses a valid text and formats it back to the same bytes; the other
// departs from that form one deviation at a time and expects each to be refused with a reason
// logged. Key blobs from the test support are turned into hex and sorted first, so that a case
// fails for the deviation it names and not for its keys.
std::string KeyHex(const std::string& name) {
  const ByteBuffer blob = testing::TestKeyBlob(name);
  std::string hex;
  AppendLowercaseHex(blob.data(), blob.size(), hex);
  return hex;
}

// The two signing keys in ascending order of their hex digits, as the format lists them.
std::vector<std::string> SortedKeys() {
  std::vector<std::string> keys = {KeyHex("test"), KeyHex("test_second")};
  // The order of the two keys follows from their bytes, not their names, so it is worked out here.
  // The digits are all lower case, so comparing the strings compares the bytes.
  if (keys[1] < keys[0]) std::swap(keys[0], keys[1]);
  return keys;
}

bool Parses(const std::string& text, TrustStatement& statement) {
  return ParseTrustStatement(ByteBuffer(text.begin(), text.end()), statement);
}

TEST(TrustStatementTest, ParsesTheOneFormAndFormatsItBackByteForByte) {
  const std::vector<std::string> keys = SortedKeys();
  const std::string text =
      "VORNIX-TRUST-1\nserial=7\nkey=" + keys[0] + " cap=3\nkey=" + keys[1] + " cap=none\n";
  TrustStatement statement;
  ASSERT_TRUE(Parses(text, statement));
  EXPECT_EQ(statement.serial, 7u);
  ASSERT_EQ(statement.keys.size(), 2u);
  EXPECT_EQ(statement.keys[0].cap, 3u);
  EXPECT_EQ(statement.keys[1].cap, kNoCap);
  std::string formatted;
  ASSERT_TRUE(FormatTrustStatement(statement, formatted));
  EXPECT_EQ(formatted, text);
}

TEST(TrustStatementTest, RefusesEveryOtherForm) {
  const std::vector<std::string> keys = SortedKeys();
  const std::string one = "key=" + keys[0] + " cap=3\n";
  const std::string two = "key=" + keys[1] + " cap=none\n";
  const std::string head = "VORNIX-TRUST-1\nserial=7\n";
  std::string private_magic = keys[0];
  private_magic.replace(0, 8, "52534132");  // "RSA2": a private key blob's header
  // Distinct keys in ascending order that still carry the public header: the last byte varies.
  auto many = [&](size_t count) {
    std::string lines;
    for (size_t i = 0; i < count; ++i) {
      std::string key = keys[0];
      // The last byte's two digits become 00 to 0f for the first sixteen keys and ff for the
      // seventeenth, so the order keeps ascending. A count above 17 would repeat ff and no longer
      // give distinct keys.
      key.replace(key.size() - 2, 2, i < 16 ? std::string("0") + "0123456789abcdef"[i] : "ff");
      lines += "key=" + key + " cap=none\n";
    }
    return lines;
  };
  std::string upper = keys[0];
  // The search starts at hex digit 54, which is byte 27, past the 24-byte header and the 3-byte
  // exponent. The capital then falls in the modulus, so the header still reads as a public key and
  // only the letter's case is wrong.
  const size_t letter = upper.find_first_of("abcdef", 2 * 27);
  ASSERT_NE(letter, std::string::npos);
  upper[letter] = static_cast<char>(upper[letter] - 'a' + 'A');
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"no final line feed", head + one.substr(0, one.size() - 1)},
      {"carriage returns", "VORNIX-TRUST-1\r\nserial=7\r\n" + one},
      {"another header", "VORNIX-TRUST-2\nserial=7\n" + one},
      {"serial 0", "VORNIX-TRUST-1\nserial=0\n" + one},
      {"serial with a leading zero", "VORNIX-TRUST-1\nserial=07\n" + one},
      {"serial with a sign", "VORNIX-TRUST-1\nserial=+7\n" + one},
      {"no key", head},
      {"an empty line", head + one + "\n"},
      {"a blank after the cap", head + "key=" + keys[0] + " cap=3 \n"},
      {"two blanks", head + "key=" + keys[0] + "  cap=3\n"},
      {"cap 1", head + "key=" + keys[0] + " cap=1\n"},
      {"cap 0", head + "key=" + keys[0] + " cap=0\n"},
      {"cap spelled as the largest number",
       head + "key=" + keys[0] + " cap=18446744073709551615\n"},
      {"cap None", head + "key=" + keys[0] + " cap=None\n"},
      {"no cap", head + "key=" + keys[0] + "\n"},
      {"a short key", head + "key=" + keys[0].substr(2) + " cap=3\n"},
      {"a private key blob", head + "key=" + private_magic + " cap=3\n"},
      {"keys out of order", head + two + one},
      {"a key twice", head + one + one},
      {"seventeen keys", head + many(17)},
      {"upper-case hex", head + "key=" + upper + " cap=3\n"},
      {"too large", head + one + std::string(kMaxTrustStatementBytes, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusalListener log;
    TrustStatement statement;
    EXPECT_FALSE(Parses(c.text, statement));
    EXPECT_FALSE(log.reasons().empty()) << "refused without a reason";
  }
  // Sixteen keys are the most a statement holds.
  TrustStatement statement;
  // The same lines with one key fewer must pass, which shows that the seventeen above are refused
  // for their number and not their contents.
  EXPECT_TRUE(Parses(head + many(16), statement));
  EXPECT_EQ(statement.keys.size(), kMaxTrustedKeys);
}

}  // namespace
}  // namespace vornix
