// ParseManifest, line by line in the form's order, with the words of each refusal.

#include "manifest/parser.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/hex.h"
#include "fs/quote.h"
#include "manifest/path_rules.h"

namespace vornix {
namespace {

// The manifest's decimal rule in one place, so that ParseDecimalU64 and the refusal reasons agree.
DecimalForm ParseDecimal(std::string_view text, uint64_t& value) {
  return ReadDecimal(text, UINT64_MAX, LeadingZeros::kRefused, value);
}

// Outside text quoted for a reason: bytes that would not print are escaped and a long text is
// cut, so a hostile manifest cannot flood or garble the tool that shows the reason.
std::string Quote(std::string_view text) {
  return QuoteForMessage(text, {.marks = QuoteMarks::kBackslashed, .max_shown = 80});
}

std::string DecimalProblem(std::string_view text) {
  // Parses the text a second time just to learn which form it has. Callers come here only after a
  // failed parse, so kNumber is listed to keep the switch complete.
  uint64_t ignored = 0;
  switch (ParseDecimal(text, ignored)) {
    case DecimalForm::kNumber:
      return "is a number";
    case DecimalForm::kEmpty:
      return "is empty";
    case DecimalForm::kLeadingZero:
      return Quote(text) + " has a leading zero";
    case DecimalForm::kNotDigit:
      return Quote(text) + " holds a character that is not a digit";
    case DecimalForm::kTooLarge:
      return Quote(text) + " is larger than 18446744073709551615";
  }
  return "";
}

std::string LineLabel(size_t line_number) { return "line " + std::to_string(line_number); }

// The reason for a line that is not the one expected: an empty line read at the very end means
// the text stopped early.
std::string MissingOrWrong(size_t line_number, const std::string& line, bool at_end,
                           const std::string& wanted) {
  if (line.empty() && at_end) {
    return LineLabel(line_number) + " is missing: the text ends after line " +
           std::to_string(line_number - 1);
  }
  if (line.empty()) return LineLabel(line_number) + " is empty";
  return LineLabel(line_number) + ": " + Quote(line) + " " + wanted;
}

// Must name the same bytes as the block test in FirstForbiddenByte. Line feeds and tabs pass,
// since the format is built on them.
bool IsForbiddenByte(uint8_t byte) { return byte == '\r' || byte == 0 || byte > 0x7F; }

// Scanning whole blocks without an early exit lets the compiler use vector instructions on the
// usual, clean text; only a block that holds a forbidden byte is searched byte by byte.
size_t FirstForbiddenByte(const uint8_t* data, size_t size) {
  constexpr size_t kBlock = 64;
  size_t start = 0;
  for (; start + kBlock <= size; start += kBlock) {
    uint8_t found = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      const uint8_t byte = data[start + i];
      // The shift gives 1 for bytes from 0x80 up and 0 for ASCII, so the three tests combine
      // without a branch.
      found |= static_cast<uint8_t>((byte == '\r') | (byte == 0) | (byte >> 7));
    }
    if (found != 0) break;
  }
  // Serves two cases: the block that stopped the loop above, and the tail shorter than a block.
  // With 150 clean bytes the blocks cover 0 to 127 and this loop the last 22. A return of size
  // means nothing was found.
  for (size_t i = start; i < size; ++i) {
    if (IsForbiddenByte(data[i])) return i;
  }
  return size;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

bool ParseDecimalU64(const std::string& text, uint64_t& value) {
  return ParseDecimal(text, value) == DecimalForm::kNumber;
}

std::string ManifestLineReader::NextLine() {
  const size_t feed = text_.find('\n', position_);
  // Text without a closing feed is returned as it is, and the position then stays at the end, so
  // further calls give empty lines instead of failing.
  if (feed == std::string::npos) {
    std::string rest = text_.substr(position_);
    position_ = text_.size();
    return rest;
  }
  std::string line = text_.substr(position_, feed - position_);
  position_ = feed + 1;
  return line;
}

namespace {

// The lines of a manifest text read one at a time, with the number of the line read last for
// the reasons.
class ManifestLines {
 public:
  explicit ManifestLines(const std::string& content) : content_(content) {}
  ManifestLines(const ManifestLines&) = delete;
  ManifestLines& operator=(const ManifestLines&) = delete;

  const std::string& Next() {
    line_ = reader_.NextLine();
    ++number_;
    return line_;
  }
  const std::string& line() const { return line_; }
  std::string Label() const { return LineLabel(number_); }
  bool AtEnd() const { return position_ >= content_.size(); }
  // The line feeds still ahead: as many lines as are left to read.
  size_t LinesLeft() const {
    return static_cast<size_t>(std::count(content_.begin() + static_cast<std::ptrdiff_t>(position_),
                                          content_.end(), '\n'));
  }
  std::string MissingOrWrong(const std::string& wanted) const {
    return vornix::MissingOrWrong(number_, line_, AtEnd(), wanted);
  }

 private:
  const std::string& content_;
  size_t position_ = 0;
  ManifestLineReader reader_{content_, position_};
  std::string line_;
  size_t number_ = 0;
};

// The rules on the bytes of the whole text, before any line is read: not empty, ended by a line
// feed, and 7-bit ASCII without NUL bytes or carriage returns.
bool CheckManifestBytes(const ByteBuffer& text) {
  if (text.empty()) {
    Refuse("the manifest is empty");
    return false;
  }
  if (text.back() != '\n') {
    Refuse("the manifest's last byte is not a line feed");
    return false;
  }
  const size_t forbidden = FirstForbiddenByte(text.data(), text.size());
  if (forbidden == text.size()) return true;
  const uint8_t byte = text[forbidden];
  Refuse([&] {
    const size_t line_number =
        1 + static_cast<size_t>(std::count(
                text.begin(), text.begin() + static_cast<std::ptrdiff_t>(forbidden), '\n'));
    std::string reason = LineLabel(line_number) + " holds ";
    if (byte == '\r') {
      reason += "a carriage return";
    } else if (byte == 0) {
      reason += "a NUL byte";
    } else {
      reason += "byte 0x";
      AppendLowercaseHex(&byte, 1, reason);
      reason += ", which is not 7-bit ASCII";
    }
    return reason + " at offset " + std::to_string(forbidden);
  });
  return false;
}

bool ReadHeaderLines(ManifestLines& lines) {
  static constexpr std::string_view kHeaderLines[] = {
      "VORNIX-UPDATE-1", "product=vornix-microclient", "channel=stable", "platform=win-x86"};
  for (std::string_view wanted : kHeaderLines) {
    if (lines.Next() != wanted) {
      Refuse([&] { return lines.MissingOrWrong("is not " + Quote(wanted)); });
      return false;
    }
  }
  return true;
}

// The next line, which must be "KEY=VALUE" for the given "KEY="; value is what follows it, valid
// until the next line is read.
bool ReadKeyedLine(ManifestLines& lines, std::string_view key, std::string_view& value) {
  const std::string& line = lines.Next();
  if (!StartsWith(line, key)) {
    Refuse([&] { return lines.MissingOrWrong("does not begin with " + Quote(key)); });
    return false;
  }
  value = std::string_view(line).substr(key.size());
  return true;
}

bool ReadSequence(ManifestLines& lines, uint64_t& sequence) {
  std::string_view text;
  if (!ReadKeyedLine(lines, "sequence=", text)) return false;
  if (ParseDecimal(text, sequence) != DecimalForm::kNumber) {
    Refuse([&] { return lines.Label() + ": sequence " + DecimalProblem(text); });
    return false;
  }
  if (sequence == 0) {
    Refuse([&] { return lines.Label() + ": sequence is 0"; });
    return false;
  }
  return true;
}

// Four dot-separated decimals, none above kMaxVersionPart.
bool ReadVersion(ManifestLines& lines, std::string& version_out) {
  std::string_view text;
  if (!ReadKeyedLine(lines, "version=", text)) return false;
  version_out = std::string(text);
  const std::string_view version(version_out);
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = version.find('.', start);
    if (i < 3 && dot == std::string_view::npos) {
      Refuse([&] {
        return lines.Label() + ": version " + Quote(version) + " has fewer than four parts";
      });
      return false;
    }
    if (i == 3 && dot != std::string_view::npos) {
      Refuse([&] {
        return lines.Label() + ": version " + Quote(version) + " has more than four parts";
      });
      return false;
    }
    const std::string_view part =
        i < 3 ? version.substr(start, dot - start) : version.substr(start);
    uint64_t value = 0;
    if (ParseDecimal(part, value) != DecimalForm::kNumber) {
      Refuse([&] {
        return lines.Label() + ": version part " + std::to_string(i + 1) + " " +
               DecimalProblem(part);
      });
      return false;
    }
    if (value > kMaxVersionPart) {
      Refuse([&] {
        return lines.Label() + ": version part " + std::to_string(i + 1) + " is " +
               std::to_string(value) + ", larger than " + std::to_string(kMaxVersionPart);
      });
      return false;
    }
    start = dot + 1;
  }
  return true;
}

// The lowest bootstrap level the version needs, which this bootstrap must reach.
bool ReadMinBootstrap(ManifestLines& lines) {
  std::string_view text;
  if (!ReadKeyedLine(lines, "min_bootstrap=", text)) return false;
  uint64_t min_bootstrap = 0;
  if (ParseDecimal(text, min_bootstrap) != DecimalForm::kNumber) {
    Refuse([&] { return lines.Label() + ": min_bootstrap " + DecimalProblem(text); });
    return false;
  }
  if (min_bootstrap > kBootstrapVersion) {
    Refuse([&] {
      return lines.Label() + ": min_bootstrap " + std::to_string(min_bootstrap) +
             " is larger than " + std::to_string(kBootstrapVersion) +
             ", the level of this bootstrap";
    });
    return false;
  }
  return true;
}

// The next line as "file=PATH<tab>SIZE<tab>SHA256" into entry, its size added to total, which
// stays within kMaxManifestTotalBytes.
bool ReadFileLine(ManifestLines& lines, uint64_t& total, ManifestEntry& entry) {
  constexpr std::string_view kFileKey = "file=";
  const std::string& line = lines.Next();
  if (!StartsWith(line, kFileKey)) {
    Refuse([&] {
      if (line.empty()) return lines.Label() + " is empty";
      return lines.Label() + ": " + Quote(line) + " does not begin with \"file=\"";
    });
    return false;
  }
  const size_t first_tab = line.find('\t', kFileKey.size());
  const size_t second_tab =
      first_tab == std::string::npos ? std::string::npos : line.find('\t', first_tab + 1);
  if (second_tab == std::string::npos) {
    Refuse([&] {
      return lines.Label() +
             (first_tab == std::string::npos ? " has no tab" : " has only one tab") +
             "; a file line has two";
    });
    return false;
  }
  if (line.find('\t', second_tab + 1) != std::string::npos) {
    Refuse([&] { return lines.Label() + " has a third tab; a file line has two"; });
    return false;
  }

  entry.path = line.substr(kFileKey.size(), first_tab - kFileKey.size());
  entry.sha256 = line.substr(second_tab + 1);

  if (!IsSafeManifestPath(entry.path)) {
    Refuse([&] {
      return lines.Label() + ": path " + Quote(entry.path) + " " + ManifestPathProblem(entry.path);
    });
    return false;
  }

  const std::string_view size_text =
      std::string_view(line).substr(first_tab + 1, second_tab - first_tab - 1);
  if (ParseDecimal(size_text, entry.size) != DecimalForm::kNumber) {
    Refuse([&] { return lines.Label() + ": size " + DecimalProblem(size_text); });
    return false;
  }
  if (entry.size > kMaxManifestFileBytes) {
    Refuse([&] {
      return lines.Label() + ": size " + std::to_string(entry.size) + " is larger than " +
             std::to_string(kMaxManifestFileBytes);
    });
    return false;
  }
  if (entry.sha256.size() != 64) {
    Refuse([&] {
      return lines.Label() + ": digest is " + std::to_string(entry.sha256.size()) +
             " characters long, not 64";
    });
    return false;
  }
  if (entry.size > kMaxManifestTotalBytes - total) {
    Refuse([&] {
      return lines.Label() + ": size " + std::to_string(entry.size) + " takes the total past " +
             std::to_string(kMaxManifestTotalBytes) + " bytes";
    });
    return false;
  }
  total += entry.size;
  if (!IsLowercaseHex(entry.sha256)) {
    Refuse([&] {
      size_t i = 0;
      while (HexDigitValue(entry.sha256[i]) >= 0) ++i;
      return lines.Label() + ": digest character " + std::to_string(i + 1) + " " +
             Quote(std::string_view(&entry.sha256[i], 1)) + " is not 0-9 or a-f";
    });
    return false;
  }
  return true;
}

// Every line left is a file line, the paths strictly ascending in lower-cased byte order (so no
// two differ only in case), at most kMaxManifestEntries of them.
bool ReadFileLines(ManifestLines& lines, std::vector<ManifestEntry>& entries) {
  uint64_t total = 0;
  std::string previous_lower;
  std::string lower;
  // One entry per remaining line feed, and at most one past the limit before the count fails.
  entries.reserve(std::min(lines.LinesLeft(), kMaxManifestEntries + 1));
  while (!lines.AtEnd()) {
    ManifestEntry entry;
    if (!ReadFileLine(lines, total, entry)) return false;

    lower.assign(entry.path);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!previous_lower.empty() && lower <= previous_lower) {
      Refuse([&] {
        return lines.Label() + ": " + Quote(entry.path) + " is not after " +
               Quote(entries.back().path) + " in lower-cased byte order";
      });
      return false;
    }
    previous_lower.swap(lower);

    entries.push_back(std::move(entry));
    if (entries.size() > kMaxManifestEntries) {
      Refuse([&] {
        return lines.Label() + ": more than " + std::to_string(kMaxManifestEntries) + " file lines";
      });
      return false;
    }
  }
  return true;
}

bool ListsRequiredFiles(const std::vector<ManifestEntry>& entries) {
  for (std::string_view required : kRequiredManifestFiles) {
    bool listed = false;
    for (const ManifestEntry& entry : entries) {
      if (entry.path == required) {
        listed = true;
        break;
      }
    }
    if (!listed) {
      Refuse([&] { return "required file " + std::string(required) + " is not listed"; });
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseManifest(const ByteBuffer& text, Manifest& manifest) {
  if (!CheckManifestBytes(text)) return false;
  const std::string content(text.begin(), text.end());
  ManifestLines lines(content);
  return ReadHeaderLines(lines) && ReadSequence(lines, manifest.sequence) &&
         ReadVersion(lines, manifest.version) && ReadMinBootstrap(lines) &&
         ReadFileLines(lines, manifest.entries) && ListsRequiredFiles(manifest.entries);
}

}  // namespace vornix
