#include "platform/path_text.h"

#include <stdlib.h>

#include <cstddef>
#include <memory>

namespace vornix::platform {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the byte there does not
// start one. The second-byte ranges shut out overlong forms, encoded surrogates and values above
// U+10FFFF.
size_t WellFormedLength(const std::string& text, size_t at, char32_t& code_point) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  size_t length;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < second_low || byte(1) > second_high) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return length;
}

}  // namespace

std::u16string PathUnits(const std::string& text) {
  std::u16string units;
  units.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    char32_t code_point = 0;
    size_t length = WellFormedLength(text, at, code_point);
    if (length == 0) {
      // The byte stands for itself, in the range that no well-formed text produces alone.
      units.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[at])));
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
  return units;
}

char PathSeparator() { return '/'; }

bool IsPathSeparator(char byte) { return byte == '/'; }

std::string EntryPathOnDisk(const std::string& entry_path) { return entry_path; }

const char* ExecutableSuffix() { return ""; }

bool FullPath(const std::string& path, std::string& full) {
  // Given a null buffer, realpath allocates with malloc, hence free; a missing component fails and
  // leaves full unchanged.
  const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (resolved == nullptr) return false;
  full = resolved.get();
  return true;
}

}  // namespace vornix::platform
