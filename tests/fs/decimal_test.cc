// The one decimal reader: which texts are numbers, with and without leading zeros, and why the
// others are not.

#include "fs/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace vornix {
namespace {

// Runs ReadDecimal over one table of texts, each with a limit and a leading zero rule, and
// compares both the returned form and the output value. A row's value counts only when its form is
// kNumber; for the other forms the test demands that the output stays as it was. A new case needs
// only a new row.
struct DecimalCase {
  std::string_view text;
  uint64_t max;
  LeadingZeros leading_zeros;
  DecimalForm form;
  uint64_t value;  // only for kNumber
};

constexpr LeadingZeros kRefused = LeadingZeros::kRefused;
constexpr LeadingZeros kAllowed = LeadingZeros::kAllowed;

// The limit is inclusive: 255 passes under 255 and 256 does not. Where zeros are refused, a first
// '0' with anything after it is reported before the next byte is judged, so "0x1" is kLeadingZero
// there but kNotDigit where zeros are allowed. Padding does not hide the size: "0256" is still
// over 255.
constexpr DecimalCase kDecimalCases[] = {
    {"0", UINT64_MAX, kRefused, DecimalForm::kNumber, 0},
    {"7", UINT64_MAX, kRefused, DecimalForm::kNumber, 7},
    {"18446744073709551615", UINT64_MAX, kRefused, DecimalForm::kNumber, UINT64_MAX},
    {"18446744073709551616", UINT64_MAX, kRefused, DecimalForm::kTooLarge, 0},
    {"99999999999999999999999", UINT64_MAX, kAllowed, DecimalForm::kTooLarge, 0},
    // Too large before the stray byte: the size is what the reader meets first.
    {"99999999999999999999x", UINT64_MAX, kRefused, DecimalForm::kTooLarge, 0},
    {"1x99999999999999999999", UINT64_MAX, kRefused, DecimalForm::kNotDigit, 0},
    {"", UINT64_MAX, kAllowed, DecimalForm::kEmpty, 0},
    {"00", UINT64_MAX, kRefused, DecimalForm::kLeadingZero, 0},
    {"007", UINT64_MAX, kRefused, DecimalForm::kLeadingZero, 0},
    {"0x1", UINT64_MAX, kRefused, DecimalForm::kLeadingZero, 0},
    {"007", UINT64_MAX, kAllowed, DecimalForm::kNumber, 7},
    {"0000", UINT64_MAX, kAllowed, DecimalForm::kNumber, 0},
    {"0x1", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {"+1", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {"-1", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {"-0", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {" 1", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {"1 ", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {"1\n", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {"1.0", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},
    {"\xd9\xa1", UINT64_MAX, kAllowed, DecimalForm::kNotDigit, 0},  // ARABIC-INDIC DIGIT ONE
    {"255", 255, kRefused, DecimalForm::kNumber, 255},
    {"256", 255, kRefused, DecimalForm::kTooLarge, 0},
    {"0256", 255, kAllowed, DecimalForm::kTooLarge, 0},
    {"0", 0, kRefused, DecimalForm::kNumber, 0},
    {"1", 0, kRefused, DecimalForm::kTooLarge, 0},
};

TEST(DecimalTest, ReadsExactlyTheShortestOrZeroPaddedDigitsWithinTheLimit) {
  for (const DecimalCase& c : kDecimalCases) {
    // A marker that no row expects as its value, so a write to the output on a refused text shows
    // up below.
    uint64_t value = 12345;
    EXPECT_EQ(ReadDecimal(c.text, c.max, c.leading_zeros, value), c.form)
        << '"' << c.text << "\" max " << c.max;
    EXPECT_EQ(value, c.form == DecimalForm::kNumber ? c.value : 12345u) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace vornix
