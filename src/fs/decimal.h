#ifndef VORNIX_FS_DECIMAL_H_
#define VORNIX_FS_DECIMAL_H_

// The one reader of unsigned decimals for every file and command line of the install, so that "no
// sign, no blank, no leading zero" is decided in one place.

#include <cstdint>
#include <string_view>

namespace vornix {

// What a text is, read as an unsigned decimal; the refusals name the first rule it breaks.
enum class DecimalForm { kNumber, kEmpty, kLeadingZero, kNotDigit, kTooLarge };

// Whether "007" reads as 7. The manifest and the state file spell every number once, in its
// shortest form; a version directory's name or a number typed on a command line may carry zeros.
enum class LeadingZeros { kRefused, kAllowed };

// The whole of text as an unsigned decimal no larger than max: ASCII digits only, no sign, blank
// or base prefix ("0" alone is no leading zero). value is set only for kNumber.
DecimalForm ReadDecimal(std::string_view text, uint64_t max, LeadingZeros leading_zeros,
                        uint64_t& value);

}  // namespace vornix

#endif  // VORNIX_FS_DECIMAL_H_
