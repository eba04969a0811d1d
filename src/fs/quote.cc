// QuoteForMessage, one loop over the bytes for every set of rules.

#include "fs/quote.h"

#include <cstdint>

#include "fs/hex.h"

namespace vornix {

std::string QuoteForMessage(std::string_view text, const QuoteRules& rules) {
  const bool cut = rules.max_shown != 0 && text.size() > rules.max_shown;
  const std::string_view shown = cut ? text.substr(0, rules.max_shown) : text;
  std::string out;
  out.reserve(shown.size() + 2);
  if (rules.surround) out += '"';
  for (const char c : shown) {
    const auto byte = static_cast<uint8_t>(c);
    const bool mark = c == '"' || c == '\\';
    const bool hex_mark = rules.marks == QuoteMarks::kHex ||
                          (rules.marks == QuoteMarks::kHexPathSeparatorKept && c == '"');
    const bool escaped = byte < 0x20 || byte == 0x7f || (byte >= 0x80 && !rules.keep_high_bytes) ||
                         (mark && hex_mark);
    if (escaped) {
      out += "\\x";
      AppendLowercaseHex(&byte, 1, out);
    } else {
      if (mark && rules.marks == QuoteMarks::kBackslashed) out += '\\';
      out += c;
    }
  }
  if (rules.surround) out += '"';
  if (cut) out += "...";
  return out;
}

}  // namespace vornix
