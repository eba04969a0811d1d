// The one place where the Linux and the Windows decoding of a name differ: the three-byte forms of
// surrogates.

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vornix::platform {
namespace {

// Linux names and Windows' WTF-8 differ only on the three-byte forms of surrogates; the rest of
// the decoding rule is covered through the object names (RootHashTest).
TEST(Utf8Test, EncodedSurrogatesAreLoneUnitsOnlyWhereAllowedAndNeverAPairInDisguise) {
  struct Case {
    const char* what;
    std::string text;
    EncodedSurrogates surrogates;
    std::u16string units;
    bool well_formed;
  };
  constexpr EncodedSurrogates kMalformed = EncodedSurrogates::kMalformed;
  constexpr EncodedSurrogates kLone = EncodedSurrogates::kLoneAllowed;
  const Case cases[] = {
      {"four-byte pair", "\xF0\x9F\x8E\xAE", kMalformed, u"\xD83C\xDFAE", true},
      {"four-byte pair, WTF-8", "\xF0\x9F\x8E\xAE", kLone, u"\xD83C\xDFAE", true},
      {"lone lead", "a\xED\xA0\x80", kMalformed, u"a\xDCED\xDCA0\xDC80", false},
      {"lone lead, WTF-8", "a\xED\xA0\x80", kLone, u"a\xD800", true},
      {"lone trail, WTF-8", "\xED\xBF\xBFz", kLone, u"\xDFFFz", true},
      {"trail then lead, WTF-8", "\xED\xB0\x80\xED\xA0\x80", kLone, u"\xDC00\xD800", true},
      {"pair in disguise, WTF-8", "\xED\xA0\xBD\xED\xB8\x80", kLone, u"\xD83D\xDCED\xDCB8\xDC80",
       false},
      {"stray byte, WTF-8", "\x80", kLone, u"\xDC80", false},
      {"empty", "", kLone, u"", true},
  };
  for (const Case& c : cases) {
    std::u16string units = u"left over";
    EXPECT_EQ(DecodeUtf8(c.text, c.surrogates, units), c.well_formed) << c.what;
    EXPECT_EQ(units, c.units) << c.what;
  }
}

}  // namespace
}  // namespace vornix::platform
