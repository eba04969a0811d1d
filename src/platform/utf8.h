#ifndef VORNIX_PLATFORM_UTF8_H_
#define VORNIX_PLATFORM_UTF8_H_

// The one UTF-8 decoder, under the object names and the Windows conversions alike.

#include <cstdint>
#include <string>
#include <string_view>

namespace vornix::platform {

inline bool IsLeadSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsTrailSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What a three-byte form of a surrogate (U+D800 to U+DFFF) is. Linux file names are UTF-8, where
// it is malformed; a Windows name above the layer is WTF-8, where a lone surrogate is spelt so
// and only a pair spelt as two encoded halves is malformed (a pair has one spelling: four bytes).
enum class EncodedSurrogates { kMalformed, kLoneAllowed };

// The UTF-16 units of text: each well-formed sequence as its code point, one above U+FFFF as its
// two surrogate units, and each byte outside a well-formed sequence (a stray or missing
// continuation byte, an overlong form, a value above U+10FFFF, a malformed surrogate) as the
// single unit 0xDC00 + byte, so that the result is always defined. False when any byte was
// decoded so.
bool DecodeUtf8(std::string_view text, EncodedSurrogates surrogates, std::u16string& units);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_UTF8_H_
