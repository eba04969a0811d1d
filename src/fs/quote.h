#ifndef VORNIX_FS_QUOTE_H_
#define VORNIX_FS_QUOTE_H_

// How a name from a file or a command line is shown in a message: quoted and escaped by rules each
// kind of message picks, so that no outside text can garble a terminal or pass for the message's
// own words.

#include <cstddef>
#include <string>
#include <string_view>

namespace vornix {

// How '"' and '\' appear in a quoted text.
enum class QuoteMarks {
  kKept,         // as they are, for text that is not put between quotes
  kBackslashed,  // \" and \\ .
  kHex,          // \x22 and \x5c, like every other byte that is escaped
  // \x22, and a backslash as it is: for a Windows path, where the backslash separates the parts
  // and no name can hold one (nor a '"'), so it reads as the path the user typed.
  kHexPathSeparatorKept,
};

// The way one kind of message shows outside text. Control bytes and DEL are always \xHH, so that
// no name from a file or the command line can move the cursor or garble a terminal.
struct QuoteRules {
  bool surround = true;  // between double quotes
  QuoteMarks marks = QuoteMarks::kBackslashed;
  // Bytes from 0x80 up kept, so that a UTF-8 name reads as itself; else each is \xHH.
  bool keep_high_bytes = false;
  // At most this many bytes of text are shown; a longer text gets "..." after the closing quote.
  // 0 shows it all.
  size_t max_shown = 0;
};

// text as rules show it in a message.
std::string QuoteForMessage(std::string_view text, const QuoteRules& rules);

}  // namespace vornix

#endif  // VORNIX_FS_QUOTE_H_
