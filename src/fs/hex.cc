// The lowercase hex of hex.h.

#include "fs/hex.h"

namespace vornix {

void AppendLowercaseHex(const uint8_t* bytes, size_t count, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + 2 * count);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
}

int HexDigitValue(char c, HexLetters letters) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (letters == HexLetters::kEitherCase && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLowercaseHex(std::string_view text) {
  for (const char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

bool ReadLowercaseHex(std::string_view text, uint8_t* bytes, size_t count) {
  if (text.size() / 2 != count || text.size() % 2 != 0) return false;
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace vornix
