#include "platform/windows/wide.h"

#include <cstdint>
#include <utility>

namespace vornix::platform {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool IsLeadSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrailSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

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
  units.clear();
  units.reserve(wtf8.size());
  bool well_formed = true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(wtf8.data());
  const size_t size = wtf8.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    size_t length = 0;
    uint32_t code_point = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
      minimum = 0x10000;
    }
    bool valid = length > 0 && size - i >= length;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = IsContinuation(bytes[i + k]);
      code_point = (code_point << 6) | (bytes[i + k] & 0x3F);
    }
    valid = valid && code_point >= minimum && code_point <= 0x10FFFF;
    // An encoded trail surrogate right after an encoded lead would be a pair in disguise, which
    // has one spelling only: the four-byte form.
    valid = valid && !(IsTrailSurrogate(code_point) && !units.empty() &&
                       IsLeadSurrogate(units.back()) && length == 3);
    if (!valid) {
      units.push_back(static_cast<char16_t>(0xDC00 + lead));
      well_formed = false;
      ++i;
      continue;
    }
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code_point));
    }
    i += length;
  }
  return well_formed;
}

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
    if (IsLeadSurrogate(unit) && i + 1 < count &&
        IsTrailSurrogate(static_cast<uint16_t>(units[i + 1]))) {
      const uint32_t trail = static_cast<uint16_t>(units[i + 1]);
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00), out);
      ++i;
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

}  // namespace vornix::platform
