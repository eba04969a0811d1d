// Joined paths, version directories and the hex writer, each spelt exactly.

#include "fs/path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fs/hex.h"
#include "platform/path_text.h"

namespace vornix {
namespace {

// The separator is "/" on Linux and one backslash on Windows.
const bool kWindows = platform::PathSeparator() == '\\';

// JoinPath puts in exactly one separator of its own, whatever the directory ends with. A trailing
// separator is therefore doubled, and an empty directory gives a path that starts at the root.
TEST(PathTest, JoinAddsOneSeparatorAndNormalisesNothing) {
  if (kWindows) {
    EXPECT_EQ(JoinPath("C:\\games\\client", "state.txt"), "C:\\games\\client\\state.txt");
    EXPECT_EQ(JoinPath("C:\\games\\client\\", "state.txt"), "C:\\games\\client\\\\state.txt");
    // Forward slashes stay as they are on Windows too, so the joined path can mix both kinds.
    EXPECT_EQ(JoinPath("C:/games/client/", "state.txt"), "C:/games/client/\\state.txt");
    EXPECT_EQ(JoinPath("", "state.txt"), "\\state.txt");
  } else {
    EXPECT_EQ(JoinPath("/games/client", "state.txt"), "/games/client/state.txt");
    EXPECT_EQ(JoinPath("/games/client/", "state.txt"), "/games/client//state.txt");
    // A backslash is an ordinary name byte on Linux, so the one at the end does not count as a
    // separator.
    EXPECT_EQ(JoinPath("/games/cl\\ient\\", "state.txt"), "/games/cl\\ient\\/state.txt");
    EXPECT_EQ(JoinPath("", "state.txt"), "/state.txt");
  }
}

TEST(PathTest, VersionDirectoryWritesThePlainDecimal) {
  const std::string s = kWindows ? "\\" : "/";
  EXPECT_EQ(VersionDirectory("r", 1), "r" + s + "versions" + s + "1");
  EXPECT_EQ(VersionDirectory("r", 0), "r" + s + "versions" + s + "0");
  // The largest 64-bit version has twenty digits, so a conversion through a signed or 32-bit type
  // would show here.
  EXPECT_EQ(VersionDirectory("r", UINT64_MAX), "r" + s + "versions" + s + "18446744073709551615");
}

TEST(HexTest, WritesLowercaseHighNibbleFirst) {
  const uint8_t bytes[] = {0xab, 0x00, 0x0f, 0xf0};
  // The "x" must survive, since the writer appends to the string. The bytes 0x0f and 0xf0 would
  // trade places if the nibbles were swapped, and 0x00 shows that leading zeros are kept.
  std::string out = "x";
  AppendLowercaseHex(bytes, sizeof(bytes), out);
  EXPECT_EQ(out, "xab000ff0");
}

}  // namespace
}  // namespace vornix
