// RootHash against its published values, and the object names made from it.

#include "sync/object_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/path_text.h"

namespace vornix {
namespace {

TEST(RootHashTest, PublishedExamples) {
  struct Case {
    std::u16string root;
    uint64_t hash;
  };
  const Case cases[] = {
      {u"", 1469598103934665603ULL},
      {u"abc", 16242233503745875709ULL},
      {u"ABC", 16242233503745875709ULL},
      {u"C:\\Games\\Client", 15430444208650872804ULL},
      {u"c:\\games\\client", 15430444208650872804ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RootHash(c.root), c.hash) << std::string(c.root.begin(), c.root.end());
  }
  EXPECT_EQ(RootHash(u""), kRootHashBasis);
}

TEST(RootHashTest, OnlyAsciiLettersAreFolded) {
  EXPECT_NE(RootHash(u"\u00C9"), RootHash(u"\u00E9"));
  // '@' and '[' sit just outside A-Z; folding them would shift them onto '`' and '{'.
  EXPECT_NE(RootHash(u"@"), RootHash(u"`"));
  EXPECT_NE(RootHash(u"["), RootHash(u"{"));
}

TEST(ObjectNameTest, JoinsPrefixPurposeAndDecimalHash) {
  // The UTF-8 overload of the published root, whose units are all ASCII.
  EXPECT_EQ(ObjectName("state", "C:\\Games\\Client"),
            "Local\\VornixMicroClient-state-15430444208650872804");
  EXPECT_EQ(ObjectName("state", "c:\\games\\client"),
            "Local\\VornixMicroClient-state-15430444208650872804");
  EXPECT_EQ(ObjectName("launch", ""), "Local\\VornixMicroClient-launch-1469598103934665603");
  // The purpose is taken as it is, and roots that differ only beyond ASCII do not meet.
  EXPECT_EQ(ObjectName("State", "abc"), "Local\\VornixMicroClient-State-16242233503745875709");
  EXPECT_NE(ObjectName("state", "/games/\xC3\x89"), ObjectName("state", "/games/\xC3\xA9"));
}

}  // namespace
}  // namespace vornix
