#include "fs/path.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "fs/hex.h"

namespace vornix {
namespace {

TEST(PathTest, JoinAddsOneSeparatorAndNormalisesNothing) {
  EXPECT_EQ(JoinPath("/games/client", "state.txt"), "/games/client/state.txt");
  EXPECT_EQ(JoinPath("/games/client/", "state.txt"), "/games/client//state.txt");
  EXPECT_EQ(JoinPath("", "state.txt"), "/state.txt");
}

TEST(PathTest, VersionDirectoryWritesThePlainDecimal) {
  EXPECT_EQ(VersionDirectory("/r", 1), "/r/versions/1");
  EXPECT_EQ(VersionDirectory("/r", 0), "/r/versions/0");
  EXPECT_EQ(VersionDirectory("/r", UINT64_MAX), "/r/versions/18446744073709551615");
}

TEST(HexTest, WritesLowercaseHighNibbleFirst) {
  const uint8_t bytes[] = {0xab, 0x00, 0x0f, 0xf0};
  std::string out = "x";
  AppendLowercaseHex(bytes, sizeof(bytes), out);
  EXPECT_EQ(out, "xab000ff0");
}

}  // namespace
}  // namespace vornix
