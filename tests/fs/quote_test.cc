// How each kind of message shows outside text.

#include "fs/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vornix {
namespace {

// The four ways the programs show outside text: the manifest's refusals, the doctor's plain and
// quoted forms, and the publisher's tool.
constexpr QuoteRules kManifest = {.marks = QuoteMarks::kBackslashed, .max_shown = 8};
// Without surrounding marks empty text shows as nothing at all, and a quote or backslash in the
// text needs no escape because there is no closing mark to confuse it with.
constexpr QuoteRules kPlain = {
    .surround = false, .marks = QuoteMarks::kKept, .keep_high_bytes = true};
constexpr QuoteRules kDoctorQuoted = {.marks = QuoteMarks::kBackslashed, .keep_high_bytes = true};
constexpr QuoteRules kPublisher = {.marks = QuoteMarks::kHex};
// Differs from kPublisher only in the backslash, which stays single so that Windows paths read
// normally. A double quote still becomes \x22.
constexpr QuoteRules kWindowsPublisher = {.marks = QuoteMarks::kHexPathSeparatorKept};

struct QuoteCase {
  const char* name;
  // A view carries its own length, which lets the control byte case start with a NUL. Built from
  // the bare literal, that text would be empty.
  std::string_view text;
  QuoteRules rules;
  std::string_view shown;
};

// The cut counts bytes of the text, not characters shown. "1234567\x01z" has nine bytes, so eight
// are shown, the last of them as the four characters \x01, and the dots follow outside the closing
// mark. Text of exactly eight bytes gets no dots.
const QuoteCase kQuoteCases[] = {
    {"empty", "", kManifest, R"("")"},
    {"plain empty", "", kPlain, ""},
    {"marks backslashed", R"(a"b\c)", kDoctorQuoted, R"("a\"b\\c")"},
    {"marks kept", R"(a"b\c)", kPlain, R"(a"b\c)"},
    {"marks as hex", R"(a"b\c)", kPublisher, R"("a\x22b\x5cc")"},
    {"controls and DEL", std::string_view("\0\n\x1b\x7f", 4), kPlain, R"(\x00\x0a\x1b\x7f)"},
    {"separator kept", R"(C:\a"b\c)", kWindowsPublisher, R"("C:\a\x22b\c")"},
    {"separator kept, controls not", "a\\\x1b", kWindowsPublisher, R"("a\\x1b")"},
    {"UTF-8 kept", "\xc3\xa9", kDoctorQuoted, "\"\xc3\xa9\""},
    {"UTF-8 escaped", "\xc3\xa9", kPublisher, R"("\xc3\xa9")"},
    {"at the cut", "12345678", kManifest, R"("12345678")"},
    {"past the cut", "123456789", kManifest, R"("12345678"...)"},
    {"escape inside the cut", "1234567\x01z", kManifest, R"("1234567\x01"...)"},
};

TEST(QuoteTest, ShowsEachByteAsTheRulesSay) {
  for (const QuoteCase& c : kQuoteCases) {
    EXPECT_EQ(QuoteForMessage(c.text, c.rules), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace vornix
