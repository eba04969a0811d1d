#ifndef VORNIX_PLATFORM_WINDOWS_WIDE_H_
#define VORNIX_PLATFORM_WINDOWS_WIDE_H_

#include <windows.h>

#include <cstddef>
#include <string>

namespace vornix::platform {

// Above the layer a path is WTF-8: UTF-8 that also carries unpaired surrogates, so that every
// UTF-16 text the system gives converts to bytes and back unchanged. These two are the only
// conversions; every Windows call of the layer widens its strings with the first.

// The UTF-16 units of WTF-8 text. False when a byte is not part of a WTF-8 sequence (a stray or
// missing continuation byte, an overlong form, a value above U+10FFFF, or a surrogate pair spelt
// as two encoded halves); each such byte gives the unit 0xDC00 + byte, so the result is still
// defined.
bool DecodeWtf8(const std::string& wtf8, std::u16string& units);

// False for bytes that are not WTF-8 (a stray or missing continuation byte, an overlong form, a
// value above U+10FFFF, or a surrogate pair spelt as two encoded halves); wide is then empty.
bool WidenWtf8(const std::string& wtf8, std::wstring& wide);

// Never fails: a lone surrogate becomes its three-byte form, a pair its four-byte code point.
std::string NarrowToWtf8(const wchar_t* units, size_t count);
inline std::string NarrowToWtf8(const std::wstring& wide) {
  return NarrowToWtf8(wide.data(), wide.size());
}

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WINDOWS_WIDE_H_
