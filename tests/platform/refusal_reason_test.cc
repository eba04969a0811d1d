// The catalogue of refusal texts in docs/doctor.md held against the words the platform gives each
// reason, so that a reason reworded or added shows in the catalogue or fails here.
#include "platform/refusal_reason.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

// The `...` spans of the catalogue's section of the document.
std::vector<std::string> CatalogueTexts() {
  const std::string doc =
      testing::ReadFileOrDie(std::string(VORNIX_SOURCE_DIR) + "/docs/doctor.md");
  const size_t begin = doc.find("\n## The reasons it can give\n");
  EXPECT_NE(begin, std::string::npos) << "docs/doctor.md has no catalogue of reasons";
  const size_t end = doc.find("\n## ", begin + 1);
  const std::string section = doc.substr(begin, end - begin);
  std::vector<std::string> texts;
  for (size_t open = section.find('`'); open != std::string::npos;) {
    const size_t close = section.find('`', open + 1);
    if (close == std::string::npos) break;
    // A span broken over two lines reads as one space where the break is.
    std::string text;
    for (const char c : section.substr(open + 1, close - open - 1)) {
      const bool blank = c == ' ' || c == '\n';
      if (!blank || text.empty() || text.back() != ' ') text += blank ? ' ' : c;
    }
    texts.push_back(text);
    open = section.find('`', close + 1);
  }
  return texts;
}

// The words of reason as a pattern the catalogue's texts can match: the subject is any
// placeholder ("<file>", "<dir>/manifest.txt"), a number a figure or a letter.
std::regex PatternOf(RefusalReason reason) {
  const std::string subject = "\x01";
  const std::string number = "987654321";
  const std::string words = RefusalText(Refusal{reason, subject, 987654321});
  std::string pattern;
  for (size_t i = 0; i < words.size();) {
    if (words.compare(i, subject.size(), subject) == 0) {
      pattern += "<[a-z]+>[^ ]*";
      i += subject.size();
    } else if (words.compare(i, number.size(), number) == 0) {
      pattern += "([0-9]+|[A-Z])";
      i += number.size();
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(words[i]) != std::string::npos) pattern += '\\';
      pattern += words[i++];
    }
  }
  return std::regex(pattern);
}

TEST(RefusalReasonTest, TheDoctorsCatalogueGivesEveryReasonInItsOwnWords) {
  const std::vector<std::string> texts = CatalogueTexts();
  for (int i = 0; i <= static_cast<int>(RefusalReason::kLast); ++i) {
    const auto reason = static_cast<RefusalReason>(i);
    const std::regex pattern = PatternOf(reason);
    bool found = false;
    for (const std::string& text : texts) found = found || std::regex_match(text, pattern);
    EXPECT_TRUE(found) << "docs/doctor.md does not give \""
                       << RefusalText(Refusal{reason, "<path>", 500}) << "\"";
  }
}

}  // namespace
}  // namespace vornix::platform
