#ifndef VORNIX_FS_HEX_H_
#define VORNIX_FS_HEX_H_

// Hex text both ways, once for every stored form: digests, key blobs and chunk names are written
// and read in lowercase only and compared exactly, so that one text names one value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornix {

// Appends each byte as two characters of "0123456789abcdef", high four bits first.
void AppendLowercaseHex(const uint8_t* bytes, size_t count, std::string& out);

// Which letters a hex digit may be: the stored forms take lowercase alone; the percent escapes
// of an address may be written in either case.
enum class HexLetters { kLowercase, kEitherCase };

// The value of one hex digit, or -1 for any other character.
int HexDigitValue(char c, HexLetters letters = HexLetters::kLowercase);

// Whether every character of text is a lowercase hex digit (true for an empty text).
bool IsLowercaseHex(std::string_view text);

// Reads exactly 2 * count lowercase hex digits, high four bits first, into bytes. bytes is
// complete only on true.
bool ReadLowercaseHex(std::string_view text, uint8_t* bytes, size_t count);

}  // namespace vornix

#endif  // VORNIX_FS_HEX_H_
