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

}  // namespace vornix
