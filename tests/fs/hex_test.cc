// The one hex reader against the one hex writer, and the rules every stored form relies on: only
// lowercase is read back, and only text of exactly the length asked for.
#include "fs/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vornix {
namespace {

TEST(HexTest, EveryByteReadsBackFromWhatTheWriterWrote) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::string hex;
  AppendLowercaseHex(bytes.data(), bytes.size(), hex);
  std::vector<uint8_t> read(bytes.size());
  ASSERT_TRUE(ReadLowercaseHex(hex, read.data(), read.size()));
  EXPECT_EQ(read, bytes);
  EXPECT_TRUE(IsLowercaseHex(hex));
}

TEST(HexTest, OnlyLowercaseTextOfTheExactLengthIsRead) {
  const struct {
    const char* text;
    bool read;
  } kCases[] = {{"00ab", true},   {"00AB", false},   {"00aB", false}, {"00a", false},
                {"00ab0", false}, {"00abcd", false}, {"00ag", false}, {"0 ab", false}};
  for (const auto& c : kCases) {
    uint8_t bytes[2] = {};
    EXPECT_EQ(ReadLowercaseHex(c.text, bytes, 2), c.read) << c.text;
  }
  EXPECT_FALSE(IsLowercaseHex("abcdeF"));
  EXPECT_EQ(HexDigitValue('F'), -1);
  // An address's percent escapes take either case.
  EXPECT_EQ(HexDigitValue('F', HexLetters::kEitherCase), 15);
  EXPECT_EQ(HexDigitValue('f', HexLetters::kEitherCase), 15);
  EXPECT_EQ(HexDigitValue('g', HexLetters::kEitherCase), -1);
}

}  // namespace
}  // namespace vornix
