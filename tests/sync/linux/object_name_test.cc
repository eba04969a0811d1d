// The Linux decoding rule of a root's UTF-8 text; Windows hashes the exact units of its WTF-8
// text (WindowsPathTextTest).
#include <gtest/gtest.h>

#include <string>

#include "sync/object_name.h"

namespace vornix {
namespace {

// Both overloads of RootHash must agree on each pair. Well-formed UTF-8 becomes ordinary UTF-16:
// F0 9F 8E AE is U+1F3AE, the pair D83C DFAE. A byte outside a well-formed sequence becomes the
// single unit 0xDC00 plus its value, so 80 gives DC80 and FF gives DCFF.
TEST(RootHashTest, Utf8IsHashedAsTheUtf16UnitsItDecodesTo) {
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

}  // namespace
}  // namespace vornix
