// The state file's reader and writer and the invariants both hold to; the reader takes exactly the
// writer's bytes.

#include "state/state_record.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/file_io.h"
#include "fs/hex.h"
#include "fs/path.h"
#include "fs/sha256.h"

namespace vornix {
namespace {

constexpr char kHeaderLine[] = "VORNIX-STATE-1\n";
constexpr char kChecksumKey[] = "checksum=";
constexpr size_t kChecksumKeyBytes = sizeof(kChecksumKey) - 1;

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
    uint64_t attempts = 0;
    if (!ReadField(2, "current", UINT64_MAX, read.current) ||
        !ReadField(3, "previous", UINT64_MAX, read.previous) ||
        !ReadField(4, "pending", UINT64_MAX, read.pending) ||
        !ReadField(5, "bad", UINT64_MAX, read.bad) ||
        !ReadField(6, "highest", UINT64_MAX, read.highest) ||
        !ReadField(7, "attempts", UINT32_MAX, attempts)) {
      return false;
    }
    read.attempts = static_cast<uint32_t>(attempts);
    if (!TestInvariants(read)) return false;

    const size_t text_bytes = offset_;
    const size_t rest = size_ - text_bytes;
    if (rest < kStateChecksumLineBytes ||
        std::memcmp(data_ + text_bytes, kChecksumKey, kChecksumKeyBytes) != 0 ||
        data_[text_bytes + kStateChecksumLineBytes - 1] != '\n') {
      return FailLine(8, "checksum");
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
  // "key=" and the shortest unsigned decimal of a value at most max, then a line feed.
  bool ReadField(int line, const char* key, uint64_t max, uint64_t& value) {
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
    if (ReadDecimal(digits, max, LeadingZeros::kRefused, number) != DecimalForm::kNumber) {
      return FailLine(line, key);
    }
    offset_ = end + 1;
    value = number;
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
  const std::string& source_;
  size_t offset_ = 0;
};

}  // namespace

bool SatisfiesStateInvariants(const StateRecord& record) {
  return BrokenStateInvariant(record) == nullptr;
}

const char* BrokenStateInvariant(const StateRecord& r) {
  if (r.current == 0) return "current is 0";
  if (r.highest == 0) return "highest is 0";
  if (r.attempts > 2) return "attempts is greater than 2";
  if (r.current > r.highest) return "current is greater than highest";
  if (r.previous > r.highest) return "previous is greater than highest";
  if (r.pending > r.highest) return "pending is greater than highest";
  if (r.bad > r.highest) return "bad is greater than highest";
  return nullptr;
}

bool FormatStateText(const StateRecord& record, std::string& text) {
  char buffer[kStateTextBufferBytes];
  int written = std::snprintf(
      buffer, sizeof(buffer),
      "VORNIX-STATE-1\ncurrent=%llu\nprevious=%llu\npending=%llu\nbad=%llu\nhighest=%llu\n"
      "attempts=%u\n",
      static_cast<unsigned long long>(record.current),
      static_cast<unsigned long long>(record.previous),
      static_cast<unsigned long long>(record.pending), static_cast<unsigned long long>(record.bad),
      static_cast<unsigned long long>(record.highest), static_cast<unsigned>(record.attempts));
  if (written <= 0 || static_cast<size_t>(written) >= sizeof(buffer)) return false;
  text.assign(buffer, static_cast<size_t>(written));
  return true;
}

bool FormatStateFile(const StateRecord& record, std::string& file) {
  std::string text;
  if (!FormatStateText(record, text)) return false;
  Sha256Digest digest;
  if (!Sha256Buffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest)) {
    return false;
  }
  text += kChecksumKey;
  AppendLowercaseHex(digest.data(), digest.size(), text);
  text += '\n';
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
  return ReadStateFile(JoinPath(root, "state.txt"), record);
}

}  // namespace vornix
