#ifndef VORNIX_MANIFEST_PARSER_H_
#define VORNIX_MANIFEST_PARSER_H_

// The reader of manifest.txt: exactly one text stands for a manifest, and every other one is
// refused with the line and the rule it breaks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/file_io.h"
#include "manifest/manifest.h"

namespace vornix {

// Strict unsigned decimal: digits only, no leading zero but for "0" itself, at most 2^64 - 1.
// value is left untouched on failure.
bool ParseDecimalU64(const std::string& text, uint64_t& value);

// Cuts the manifest text into lines. The caller owns the position and can read it.
class ManifestLineReader {
 public:
  ManifestLineReader(const std::string& text, size_t& position)
      : text_(text), position_(position) {}
  // The bytes from the position to the next line feed, without it; the rest of the text when no
  // line feed follows (the empty string at the end of a text that ends with a line feed).
  std::string NextLine();

 private:
  const std::string& text_;
  size_t& position_;
};

// Parses the whole of manifest.txt. manifest must be freshly constructed; on false it may hold
// part of the text and is to be discarded.
bool ParseManifest(const ByteBuffer& text, Manifest& manifest);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_PARSER_H_
