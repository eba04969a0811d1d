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

TEST(RootHashTest, Utf8IsHashedAsTheUtf16UnitsItDecodesTo) {
  if (platform::PathSeparator() != '/') {
    GTEST_SKIP() << "the Linux decoding rule; Windows hashes the exact units of its WTF-8 text "
                    "(WindowsPathTextTest)";
  }
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"ascii", "/games/Client", u"/games/Client"},
      {"two-byte form", "\xC3\x89", u"\u00C9"},
      {"lowest two-byte form", "\xC2\x80", u"\u0080"},
      {"three-byte form", "\xE2\x82\xAC", u"\u20AC"},
      {"three-byte form below the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"four-byte form gives a surrogate pair", "\xF0\x9F\x8E\xAE", u"\xD83C\xDFAE"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"stray continuation byte", "a\x80z", u"a\xDC80z"},
      {"overlong two-byte form", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"lead byte beyond F4", "\xF5\x80", u"\xDCF5\xDC80"},
      {"byte FF", "\xFF", u"\xDCFF"},
      {"truncated at the end", "x\xE2\x82", u"x\xDCE2\xDC82"},
      {"truncated before ascii", "\xF0\x9F\x8E/", u"\xDCF0\xDC9F\xDC8E/"},
      {"lead byte then a new lead", "\xC3\xC3\x89", u"\xDCC3\u00C9"},
      {"upper case after a bad byte is still folded",
       "\xFF"
       "ABC",
       u"\xDCFF"
       "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RootHash(c.utf8), RootHash(c.units)) << c.what;
  }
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
