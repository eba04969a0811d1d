// The WTF-8 and UTF-16 conversions of wide.h.

#include "platform/windows/wide.h"

#include <cstdint>
#include <utility>

#include "platform/utf8.h"

namespace vornix::platform {
namespace {

// Surrogates are not refused here: a lone one is below 0x10000 and takes the three-byte branch, so
// 0xD800 becomes ED A0 80. Strict UTF-8 has no such form, but DecodeWtf8 takes it back through
// kLoneAllowed.
void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

bool DecodeWtf8(const std::string& wtf8, std::u16string& units) {
  return DecodeUtf8(wtf8, EncodedSurrogates::kLoneAllowed, units);
}

// The units that DecodeWtf8 still gives for malformed bytes are dropped with the local buffer, so
// a caller never sees a half-right path.
bool WidenWtf8(const std::string& wtf8, std::wstring& wide) {
  wide.clear();
  std::u16string units;
  if (!DecodeWtf8(wtf8, units)) return false;
  wide.assign(units.begin(), units.end());
  return true;
}

std::string NarrowToWtf8(const wchar_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t unit = static_cast<uint16_t>(units[i]);
    // The bound comes first, so a lead surrogate in the last place counts as lone and nothing past
    // count is read.
    if (IsLeadSurrogate(unit) && i + 1 < count &&
        IsTrailSurrogate(static_cast<uint16_t>(units[i + 1]))) {
      const uint32_t trail = static_cast<uint16_t>(units[i + 1]);
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00), out);
      ++i;
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

}  // namespace vornix::platform
