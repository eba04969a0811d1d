// The reader and writer of index.txt and the object paths of chunks.

#include "update/chunk_index.h"

#include <string_view>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/hex.h"
#include "fs/path.h"
#include "manifest/parser.h"
#include "update/chunker.h"

namespace vornix {
namespace {

constexpr std::string_view kHeaderLine = "VORNIX-CHUNKS-1";

// Callers raise line_number before each read, so the label names the line just read, counted from
// 1.
std::string LineLabel(size_t line_number) {
  return "index.txt line " + std::to_string(line_number);
}

// Leading zeros are refused, so a number has one accepted spelling: 12 passes and 012 does not.
bool ReadNumber(std::string_view text, uint64_t max, uint64_t& value) {
  return ReadDecimal(text, max, LeadingZeros::kRefused, value) == DecimalForm::kNumber;
}

bool ParseChunkLine(const std::string& line, ChunkRef& chunk) {
  const size_t first = line.find('\t');
  // Requiring the first tab at offset 64 also covers a line without tabs and makes sure the digest
  // slice is a full 64 characters.
  if (first != 64 || !IsLowercaseHex(std::string_view(line).substr(0, 64))) return false;
  const size_t second = line.find('\t', first + 1);
  if (second == std::string::npos) return false;
  chunk.sha256 = line.substr(0, 64);
  // The size is read first because it is the upper limit of the stored size: a chunk of 100 bytes
  // may be stored in 100 but not in 101. The last field runs to the end of the line, so an extra
  // tab falls into the number and is refused.
  return ReadNumber(std::string_view(line).substr(first + 1, second - first - 1), kMaxChunkBytes,
                    chunk.size) &&
         chunk.size >= 1 &&
         ReadNumber(std::string_view(line).substr(second + 1), chunk.size, chunk.stored_size) &&
         chunk.stored_size >= 1;
}

}  // namespace

std::string FormatChunkIndex(const Manifest& manifest, const ChunkIndex& index) {
  std::string text(kHeaderLine);
  text += "\nsequence=" + DecimalU64(index.sequence) + "\n";
  // Chunk lists pair with manifest entries by position, and the shorter of the two ends the loop.
  for (size_t i = 0; i < manifest.entries.size() && i < index.files.size(); ++i) {
    text += "file=" + manifest.entries[i].path + "\t" + DecimalU64(index.files[i].size()) + "\n";
    for (const ChunkRef& chunk : index.files[i]) {
      text += chunk.sha256 + "\t" + DecimalU64(chunk.size) + "\t" + DecimalU64(chunk.stored_size) +
              "\n";
    }
  }
  return text;
}

// The manifest dictates the sequence, the files and their order, and the text must match it line
// by line. Results gather in a local index that is moved out at the end, so a refusal leaves the
// caller's index untouched.
bool ParseChunkIndex(const ByteBuffer& text, const Manifest& manifest, ChunkIndex& index) {
  if (text.size() > kMaxIndexBytes) {
    Refuse([&] { return "index.txt is larger than " + DecimalU64(kMaxIndexBytes) + " bytes"; });
    return false;
  }
  if (text.empty() || text.back() != '\n') {
    Refuse("index.txt does not end with a line feed");
    return false;
  }
  const std::string content(text.begin(), text.end());
  size_t position = 0;
  // The reader advances position as it takes lines, which is how the last check can tell whether
  // text is left over.
  ManifestLineReader reader(content, position);
  size_t line_number = 1;
  if (reader.NextLine() != kHeaderLine) {
    Refuse("index.txt line 1 is not \"VORNIX-CHUNKS-1\"");
    return false;
  }
  ++line_number;
  const std::string sequence_line = reader.NextLine();
  uint64_t sequence = 0;
  if (sequence_line.compare(0, 9, "sequence=") != 0 ||
      !ReadNumber(std::string_view(sequence_line).substr(std::min<size_t>(9, sequence_line.size())),
                  UINT64_MAX, sequence) ||
      sequence != manifest.sequence) {
    Refuse([&] { return "index.txt does not name sequence " + DecimalU64(manifest.sequence); });
    return false;
  }
  ChunkIndex parsed;
  parsed.sequence = sequence;
  for (const ManifestEntry& entry : manifest.entries) {
    ++line_number;
    const std::string file_line = reader.NextLine();
    const std::string expected = "file=" + entry.path + "\t";
    uint64_t count = 0;
    // Every chunk holds at least one byte, so entry.size also limits the count: a 3-byte file has
    // at most 3 chunks. An empty file must have a count of 0, and no other file may.
    if (file_line.compare(0, expected.size(), expected) != 0 ||
        !ReadNumber(std::string_view(file_line).substr(std::min(expected.size(), file_line.size())),
                    entry.size, count) ||
        (count == 0) != (entry.size == 0)) {
      Refuse([&] {
        return LineLabel(line_number) + " is not the chunk count of " + entry.path +
               ", the manifest's next file";
      });
      return false;
    }
    std::vector<ChunkRef> chunks;
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
      ++line_number;
      ChunkRef chunk;
      if (!ParseChunkLine(reader.NextLine(), chunk)) {
        Refuse([&] {
          return LineLabel(line_number) + " is not \"<digest>\\t<size>\\t<stored size>\"";
        });
        return false;
      }
      total += chunk.size;
      // Checked after each chunk, so an excess ends the loop early: for a 10-byte file, chunks of
      // 6 and 5 are refused at the second, while 6 and 3 are refused after the loop as too few.
      if (total > entry.size) {
        Refuse([&] {
          return "index.txt gives " + entry.path + " more bytes than its manifest lists";
        });
        return false;
      }
      chunks.push_back(std::move(chunk));
    }
    if (total != entry.size) {
      Refuse(
          [&] { return "index.txt gives " + entry.path + " fewer bytes than its manifest lists"; });
      return false;
    }
    parsed.files.push_back(std::move(chunks));
  }
  if (position != content.size()) {
    Refuse("index.txt has lines after its last file");
    return false;
  }
  index = std::move(parsed);
  return true;
}

// A digest starting with ab lies in the subdirectory ab under its full name, which spreads the
// objects over up to 256 directories. The digest is not checked here; one from ParseChunkLine is
// 64 lowercase hex digits and so cannot contain a separator.
std::string ObjectRelativePath(const std::string& sha256, char separator) {
  return std::string(kChannelObjectsDirectory) + separator + sha256.substr(0, 2) + separator +
         sha256;
}

}  // namespace vornix
