// DecodeUtf8: well-formed sequences as code points, every other byte as a unit of its own.

#include "platform/utf8.h"

#include <cstddef>
#include <cstdint>

namespace vornix::platform {
namespace {

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at text[at] and its code point, or 0 when the byte
// there does not start one. The smallest value of each length shuts out overlong forms.
size_t SequenceAt(std::string_view text, size_t at, uint32_t& code_point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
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
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return code_point >= minimum && code_point <= 0x10FFFF ? length : 0;
}

}  // namespace

bool DecodeUtf8(std::string_view text, EncodedSurrogates surrogates, std::u16string& units) {
  units.clear();
  units.reserve(text.size());
  bool well_formed = true;
  size_t at = 0;
  while (at < text.size()) {
    uint32_t code_point = 0;
    size_t length = SequenceAt(text, at, code_point);
    if (length == 3 && (IsLeadSurrogate(code_point) || IsTrailSurrogate(code_point))) {
      // An encoded trail right after an encoded lead would be a pair in disguise.
      const bool lone =
          surrogates == EncodedSurrogates::kLoneAllowed &&
          !(IsTrailSurrogate(code_point) && !units.empty() && IsLeadSurrogate(units.back()));
      if (!lone) length = 0;
    }
    if (length == 0) {
      // The byte stands for itself, in the range that no well-formed text gives alone.
      units.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(text[at])));
      well_formed = false;
      ++at;
      continue;
    }
    if (code_point > 0xFFFF) {
      code_point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code_point));
    }
    at += length;
  }
  return well_formed;
}

}  // namespace vornix::platform
