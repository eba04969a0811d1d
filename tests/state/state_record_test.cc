/*
 * Pins down the state file byte for byte: one header line, six numbered fields in a fixed order
 * and a checksum line, with no other spelling accepted. Text builds the field lines from the same
 * table as the library, and StateFileOf adds a checksum computed independently, so a malformed
 * text can still carry a matching checksum and be refused for its form alone. Reads into a record
 * start from kSentinel where a test must show that success replaces every field or that a refusal
 * changes none. The last test checks the limits on field values without any file.
 */
#include "state/state_record.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "state/openssl_digest.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using testing::ScopedTempDir;
using testing::StateFileOf;
using testing::WriteFileOrDie;

// Differs from the default record in every field, so a field that was not read, or was written
// during a refusal, shows up in a comparison.
const StateRecord kSentinel = {7, 6, 5, 4, 9, 1};

// The state text of the given numbers, in record order; fields beyond them hold their defaults.
std::string Text(std::initializer_list<std::string> numbers) {
  // The values are strings so that spellings no number would print, such as "00", "+1" or nothing
  // at all, can be placed in a field.
  std::string text = "VORNIX-STATE-1\n";
  const StateRecord defaults;
  auto number = numbers.begin();
  for (const StateField& field : kStateFields) {
    const std::string value =
        number != numbers.end() ? *number++ : std::to_string(StateFieldValue(defaults, field));
    text += std::string(field.name) + "=" + value + "\n";
  }
  return text;
}

const std::string kDefaultText = Text({"1", "0", "0", "0", "1", "0"});

TEST(StateFileTest, DefaultRecordHasItsExactBytes) {
  // The stored form itself, spelt out once: the table must not change what is written.
  ASSERT_EQ(kDefaultText,
            "VORNIX-STATE-1\ncurrent=1\nprevious=0\npending=0\nbad=0\nhighest=1\nattempts=0\n");
  const std::string expected = StateFileOf(kDefaultText);
  // The checksum line adds 74 bytes: 9 for "checksum=", 64 hex digits and a line feed, so 73
  // becomes 147. The offsets in RefusesEveryOtherForm rest on these sizes.
  ASSERT_EQ(kDefaultText.size(), 73u);
  ASSERT_EQ(expected.size(), 147u);

  std::string file;
  ASSERT_TRUE(FormatStateFile(StateRecord{}, file));
  EXPECT_EQ(file, expected);
  std::string text;
  ASSERT_TRUE(FormatStateText(StateRecord{}, text));
  EXPECT_EQ(text, kDefaultText);

  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("state.txt"), expected);
  StateRecord record = kSentinel;
  ASSERT_TRUE(LoadState(dir.path(), record));
  EXPECT_EQ(record, StateRecord{});
}

TEST(StateFileTest, AcceptsTheLargestValues) {
  const std::string max = "18446744073709551615";
  const std::string file = StateFileOf(Text({max, max, max, max, max, "2"}));
  // Each of the five largest values has 20 digits where the default has one: 147 + 5 * 19 = 242.
  ASSERT_EQ(file.size(), 242u);
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("s"), file);
  StateRecord record;
  ASSERT_TRUE(ReadStateFile(dir.Join("s"), record));
  EXPECT_EQ(record, (StateRecord{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, 2}));
}

TEST(StateFileTest, RoundTripsRecords) {
  // Among them are a version marked bad just below current, all fields equal, and a highest of
  // 10^19, which fits in 64 bits only when unsigned.
  const StateRecord records[] = {
      {},
      {4, 3, 5, 2, 5, 2},
      {12, 0, 0, 11, 12, 0},
      {1, 1, 1, 1, 1, 1},
      {UINT64_MAX, 0, 0, 0, UINT64_MAX, 0},
      {1000000007, 999, 0, 18, 10000000000000000000u, 1},
  };
  ScopedTempDir dir;
  for (const StateRecord& written : records) {
    std::string file;
    ASSERT_TRUE(FormatStateFile(written, file));
    ASSERT_TRUE(SatisfiesStateInvariants(written));
    WriteFileOrDie(dir.Join("s"), file);
    StateRecord read = kSentinel;
    ASSERT_TRUE(ReadStateFile(dir.Join("s"), read)) << file;
    EXPECT_EQ(read, written) << file;
  }
}

std::string WithCarriageReturns(const std::string& text) {
  std::string result;
  for (char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return result;
}

std::string Uppercase(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(StateFileTest, RefusesEveryOtherForm) {
  const std::string default_file = StateFileOf(kDefaultText);
  const std::string crlf_text = WithCarriageReturns(kDefaultText);
  // The checksum is made over the text with its carriage returns, so it matches, and the next line
  // gives the checksum line the same ending. Only the form is left to refuse.
  std::string crlf_file = StateFileOf(crlf_text);
  crlf_file = crlf_file.substr(0, crlf_file.size() - 1) + "\r\n";
  std::string flipped = default_file;
  // The digits of the checksum start at 73 + 9 = 82, so byte 100 is one of them. Swapping in '0'
  // or '1' always changes it and keeps it a valid hex digit, which makes the checksum wrong but
  // not malformed.
  flipped[100] = flipped[100] == '0' ? '1' : '0';
  const std::string checksum = default_file.substr(73 + 9, 64);

  const struct {
    const char* what;
    std::string file;
    std::string reason;
  } cases[] = {
      {"carriage returns", crlf_file, "line 1 (header) is malformed"},
      {"space after a number", StateFileOf(Text({"1 ", "0", "0", "0", "1", "0"})),
       "line 2 (current) is malformed"},
      {"blank line",
       StateFileOf("VORNIX-STATE-1\ncurrent=1\nprevious=0\n\npending=0\nbad=0\nhighest=1\n"
                   "attempts=0\n"),
       "line 4 (pending) is malformed"},
      {"byte-order mark", StateFileOf("\xEF\xBB\xBF" + kDefaultText),
       "line 1 (header) is malformed"},
      {"leading zero", StateFileOf(Text({"1", "00", "0", "0", "1", "0"})),
       "line 3 (previous) is malformed"},
      {"leading zero of a non-zero value", StateFileOf(Text({"1", "0", "0", "0", "01", "0"})),
       "line 6 (highest) is malformed"},
      {"plus sign", StateFileOf(Text({"+1", "0", "0", "0", "1", "0"})),
       "line 2 (current) is malformed"},
      {"minus sign", StateFileOf(Text({"1", "0", "0", "-0", "1", "0"})),
       "line 5 (bad) is malformed"},
      {"no number", StateFileOf(Text({"1", "0", "0", "0", "1", ""})),
       "line 7 (attempts) is malformed"},
      {"value over 64 bits", StateFileOf(Text({"1", "0", "0", "0", "18446744073709551616", "0"})),
       "line 6 (highest) is malformed"},
      {"lines swapped",
       StateFileOf("VORNIX-STATE-1\nprevious=0\ncurrent=1\npending=0\nbad=0\nhighest=1\n"
                   "attempts=0\n"),
       "line 2 (current) is malformed"},
      {"other header", StateFileOf("VORNIX-STATE-2" + kDefaultText.substr(14)),
       "line 1 (header) is malformed"},
      {"uppercase checksum", kDefaultText + "checksum=" + Uppercase(checksum) + "\n",
       "checksum does not match"},
      {"wrong checksum", flipped, "checksum does not match"},
      {"short checksum", kDefaultText + "checksum=" + checksum.substr(1) + "\n",
       "line 8 (checksum) is malformed"},
      {"no checksum line", kDefaultText, "line 8 (checksum) is malformed"},
      {"no final line feed", default_file.substr(0, 146), "line 8 (checksum) is malformed"},
      {"a trailing line feed", default_file + "\n", "1 bytes after the checksum line"},
      {"a trailing byte", default_file + "x", "1 bytes after the checksum line"},
      {"2048 bytes", default_file + std::string(2048 - 147, '\n'),
       "1901 bytes after the checksum line"},
      {"2049 bytes", default_file + std::string(2049 - 147, '\n'), "larger than 2048 bytes"},
      {"current is 0", StateFileOf(Text({"0", "0", "0", "0", "1", "0"})), "current is 0"},
      {"highest is 0", StateFileOf(Text({"1", "0", "0", "0", "0", "0"})), "highest is 0"},
      {"attempts is 3", StateFileOf(Text({"1", "0", "0", "0", "1", "3"})),
       "attempts is greater than 2"},
      {"current over highest", StateFileOf(Text({"6", "0", "0", "0", "5", "0"})),
       "current is greater than highest"},
      {"previous over highest", StateFileOf(Text({"5", "6", "0", "0", "5", "0"})),
       "previous is greater than highest"},
      {"pending over highest", StateFileOf(Text({"5", "0", "6", "0", "5", "0"})),
       "pending is greater than highest"},
      {"bad over highest", StateFileOf(Text({"5", "0", "0", "6", "5", "0"})),
       "bad is greater than highest"},
      {"empty", "", "line 1 (header) is malformed"},
  };
  ScopedTempDir dir;
  const std::string path = dir.Join("state.txt");
  for (const auto& c : cases) {
    WriteFileOrDie(path, c.file);
    // A new listener for each case: the comparison below demands exactly one reason, with the
    // file's path in front.
    RefusalListener refusals;
    StateRecord record = kSentinel;
    EXPECT_FALSE(ReadStateFile(path, record)) << c.what;
    EXPECT_EQ(record, kSentinel) << c.what;
    EXPECT_EQ(refusals.reasons(), std::vector<std::string>{path + ": " + c.reason}) << c.what;

    // The same bytes handed over from memory must be refused too, with the record again untouched.
    StateRecord parsed = kSentinel;
    EXPECT_FALSE(
        ParseStateFileBytes(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), parsed))
        << c.what;
    EXPECT_EQ(parsed, kSentinel) << c.what;
  }
}

// A missing file is a refusal with a reason of its own, not a default record; choosing defaults is
// left to the caller.
TEST(StateFileTest, AMissingFileLeavesTheRecord) {
  ScopedTempDir dir;
  RefusalListener refusals;
  StateRecord record = kSentinel;
  EXPECT_FALSE(LoadState(dir.path(), record));
  EXPECT_EQ(record, kSentinel);
  EXPECT_EQ(refusals.reasons(), std::vector<std::string>{dir.Join("state.txt") + ": missing"});
}

// Equality with highest is allowed, as is attempts 2, so {5, 5, 5, 5, 5, 2} sits on every upper
// limit at once. The last four cases raise one version field at a time to 2 over a highest of 1.
TEST(StateInvariantsTest, BoundEveryField) {
  const struct {
    StateRecord record;
    bool satisfied;
  } cases[] = {
      {{}, true},
      {{5, 5, 5, 5, 5, 2}, true},
      {{0, 0, 0, 0, 1, 0}, false},
      {{1, 0, 0, 0, 0, 0}, false},
      {{1, 0, 0, 0, 1, 3}, false},
      {{2, 0, 0, 0, 1, 0}, false},
      {{1, 2, 0, 0, 1, 0}, false},
      {{1, 0, 2, 0, 1, 0}, false},
      {{1, 0, 0, 2, 1, 0}, false},
  };
  for (const auto& c : cases) {
    // Spells out the record for the failure message, since the cases have no names.
    std::string fields;
    for (const StateField& field : kStateFields) {
      fields +=
          " " + std::string(field.name) + "=" + std::to_string(StateFieldValue(c.record, field));
    }
    EXPECT_EQ(SatisfiesStateInvariants(c.record), c.satisfied) << fields;
  }
}

}  // namespace
}  // namespace vornix
