// ReadDecimal over std::from_chars, which takes no blank or sign by itself.

#include "fs/decimal.h"

#include <charconv>
#include <system_error>

namespace vornix {

DecimalForm ReadDecimal(std::string_view text, uint64_t max, LeadingZeros leading_zeros,
                        uint64_t& value) {
  if (text.empty()) return DecimalForm::kEmpty;
  if (leading_zeros == LeadingZeros::kRefused && text.size() > 1 && text[0] == '0') {
    return DecimalForm::kLeadingZero;
  }
  // from_chars takes no blank and, for an unsigned type, no sign: the first byte that is not a
  // digit ends the number, and anything left after it refuses the text.
  uint64_t number = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error == std::errc::result_out_of_range) return DecimalForm::kTooLarge;
  if (error != std::errc() || stop != end) return DecimalForm::kNotDigit;
  if (number > max) return DecimalForm::kTooLarge;
  value = number;
  return DecimalForm::kNumber;
}

}  // namespace vornix
