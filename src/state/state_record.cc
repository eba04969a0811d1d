// The state file's reader and writer, both driven by the field table, so that the form they
// agree on is written down once.
#include "state/state_record.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/file_io.h"
#include "fs/hex.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "fs/sha256.h"

namespace vornix {
namespace {

// FormatStateText repeats this text in its format string; the two must stay equal, or the reader
// refuses what the writer made.
constexpr char kHeaderLine[] = "VORNIX-STATE-1\n";
constexpr char kChecksumKey[] = "checksum=";
constexpr size_t kChecksumKeyBytes = sizeof(kChecksumKey) - 1;

// The header is line 1, the fields follow in record order, the checksum line ends the file.
constexpr int FieldLine(size_t index) { return static_cast<int>(index) + 2; }
constexpr int kChecksumLine = FieldLine(kStateFields.size());

// The texts BrokenStateInvariant gives, one set per field, made once from the table.
struct InvariantTexts {
  std::string zero;
  std::string over_bound;
  std::string over_highest;
};

const std::array<InvariantTexts, kStateFields.size()>& AllInvariantTexts() {
  static const std::array<InvariantTexts, kStateFields.size()> texts = [] {
    std::array<InvariantTexts, kStateFields.size()> made;
    for (size_t i = 0; i < kStateFields.size(); ++i) {
      const std::string name = kStateFields[i].name;
      made[i] = {name + " is 0", name + " is greater than " + DecimalU64(kStateFields[i].at_most),
                 name + " is greater than " + kHighestField.name};
    }
    return made;
  }();
  return texts;
}

// Reads the state file form strictly: each number is its shortest decimal with nothing around
// it. That accepts exactly the writer's bytes, which a lenient scan followed by a byte-for-byte
// comparison with the formatted record would also accept, and nothing else.
class StateFileParser {
 public:
  StateFileParser(const uint8_t* data, size_t size, const std::string& source)
      : data_(data), size_(size), source_(source) {}

  bool Parse(StateRecord& record) {
    if (size_ > kMaxStateFileBytes) {
      return Fail("larger than " + std::to_string(kMaxStateFileBytes) + " bytes");
    }
    const size_t header_bytes = sizeof(kHeaderLine) - 1;
    if (size_ < header_bytes || std::memcmp(data_, kHeaderLine, header_bytes) != 0) {
      return FailLine(1, "header");
    }
    offset_ = header_bytes;
    StateRecord read;
    for (size_t i = 0; i < kStateFields.size(); ++i) {
      if (!ReadField(FieldLine(i), kStateFields[i], read)) return false;
    }
    if (!TestInvariants(read)) return false;

    const size_t text_bytes = offset_;
    const size_t rest = size_ - text_bytes;
    if (rest < kStateChecksumLineBytes ||
        std::memcmp(data_ + text_bytes, kChecksumKey, kChecksumKeyBytes) != 0 ||
        data_[text_bytes + kStateChecksumLineBytes - 1] != '\n') {
      return FailLine(kChecksumLine, "checksum");
    }
    if (rest > kStateChecksumLineBytes) {
      return Fail(std::to_string(rest - kStateChecksumLineBytes) +
                  " bytes after the checksum line");
    }
    Sha256Digest digest;
    if (!Sha256Buffer(data_, text_bytes, digest)) return Fail("the checksum cannot be computed");
    std::string expected;
    AppendLowercaseHex(digest.data(), digest.size(), expected);
    if (std::memcmp(data_ + text_bytes + kChecksumKeyBytes, expected.data(), expected.size()) !=
        0) {
      return Fail("checksum does not match");
    }
    record = read;
    return true;
  }

 private:
  // "name=" and the shortest unsigned decimal the field's member can hold, then a line feed.
  bool ReadField(int line, const StateField& field, StateRecord& read) {
    const char* key = field.name;
    const size_t key_bytes = std::strlen(key);
    if (size_ - offset_ < key_bytes + 1 || std::memcmp(data_ + offset_, key, key_bytes) != 0 ||
        data_[offset_ + key_bytes] != '=') {
      return FailLine(line, key);
    }
    const size_t first_digit = offset_ + key_bytes + 1;
    const void* line_end = std::memchr(data_ + first_digit, '\n', size_ - first_digit);
    if (line_end == nullptr) return FailLine(line, key);
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(line_end) - data_);
    const std::string_view digits(reinterpret_cast<const char*>(data_) + first_digit,
                                  end - first_digit);
    uint64_t number = 0;
    if (ReadDecimal(digits, StateFieldWidthMax(field), LeadingZeros::kRefused, number) !=
        DecimalForm::kNumber) {
      return FailLine(line, key);
    }
    offset_ = end + 1;
    SetStateFieldValue(read, field, number);
    return true;
  }

  bool TestInvariants(const StateRecord& r) {
    const char* broken = BrokenStateInvariant(r);
    return broken == nullptr || Fail(broken);
  }

  bool FailLine(int line, const char* what) {
    Refuse([&] {
      return source_ + ": line " + std::to_string(line) + " (" + what + ") is malformed";
    });
    return false;
  }

  bool Fail(const std::string& reason) {
    Refuse([&] { return source_ + ": " + reason; });
    return false;
  }

  const uint8_t* data_;
  size_t size_;
  // Held by reference, so the string must outlive the parser.
  const std::string& source_;
  size_t offset_ = 0;
};

}  // namespace

bool SatisfiesStateInvariants(const StateRecord& record) {
  return BrokenStateInvariant(record) == nullptr;
}

// Every field's "not 0" first, then the fixed bounds, then the bound by highest, each in record
// order: the first broken one is the one reported.
const char* BrokenStateInvariant(const StateRecord& r) {
  const auto& texts = AllInvariantTexts();
  for (size_t i = 0; i < kStateFields.size(); ++i) {
    if (kStateFields[i].never_zero && StateFieldValue(r, kStateFields[i]) == 0) {
      return texts[i].zero.c_str();
    }
  }
  for (size_t i = 0; i < kStateFields.size(); ++i) {
    if (StateFieldValue(r, kStateFields[i]) > kStateFields[i].at_most) {
      return texts[i].over_bound.c_str();
    }
  }
  const uint64_t highest = StateFieldValue(r, kHighestField);
  for (size_t i = 0; i < kStateFields.size(); ++i) {
    if (kStateFields[i].within_highest && StateFieldValue(r, kStateFields[i]) > highest) {
      return texts[i].over_highest.c_str();
    }
  }
  return nullptr;
}

const StateField* FindStateField(const std::string& name) {
  for (const StateField& field : kStateFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

bool FormatStateText(const StateRecord& record, std::string& text) {
  std::string formatted = kHeaderLine;
  for (const StateField& field : kStateFields) {
    formatted += field.name;
    formatted += '=';
    formatted += DecimalU64(StateFieldValue(record, field));
    formatted += '\n';
  }
  text = std::move(formatted);
  return true;
}

bool FormatStateFile(const StateRecord& record, std::string& file) {
  std::string text;
  if (!FormatStateText(record, text)) return false;
  Sha256Digest digest;
  if (!Sha256Buffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest)) {
    return false;
  }
  // Appended after hashing, so the digest does not cover its own line.
  text += kChecksumKey;
  AppendLowercaseHex(digest.data(), digest.size(), text);
  text += '\n';
  // Assigned last, so file keeps its old content when a step above fails.
  file = std::move(text);
  return true;
}

bool ParseStateFileBytes(const uint8_t* data, size_t size, StateRecord& record) {
  static const std::string kSource = "state file";
  return StateFileParser(data, size, kSource).Parse(record);
}

bool ReadStateFile(const std::string& path, StateRecord& record) {
  ByteBuffer bytes;
  if (!ReadWholeFile(path, bytes, kMaxStateFileBytes)) return false;
  return StateFileParser(bytes.data(), bytes.size(), path).Parse(record);
}

bool LoadState(const std::string& root, StateRecord& record) {
  return ReadStateFile(JoinPath(root, kStateFile), record);
}

}  // namespace vornix
