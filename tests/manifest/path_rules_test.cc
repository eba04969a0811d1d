// Which paths a manifest may list, and the words for each rule a path breaks.

#include "manifest/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornix {
namespace {

// Runs tables of paths with their expected verdicts through IsSafeManifestPath and
// ManifestPathProblem, which must agree: an accepted path gets an empty problem text, a refused
// one some words. The groups of cases cover shape and length, the bytes allowed, device names and
// the manifest's own two files. The last test goes further and looks for the broken rule in the
// words themselves. The tests share no state, so their order does not matter.
struct PathCase {
  std::string path;
  bool safe;
};

void ExpectPaths(const std::vector<PathCase>& cases) {
  for (const PathCase& c : cases) {
    EXPECT_EQ(IsSafeManifestPath(c.path), c.safe) << "path \"" << c.path << "\"";
    // The words and the verdict come from one set of checks and must never disagree.
    EXPECT_EQ(ManifestPathProblem(c.path).empty(), c.safe) << "path \"" << c.path << "\"";
  }
}

// A path of exactly length bytes made of "a" components joined by "/".
std::string PathOfLength(size_t length) {
  std::string path;
  while (path.size() < length) path += path.size() % 2 == 0 ? 'a' : '/';
  // An even length ends on a slash, which would be refused for its shape whatever its length: at
  // 240 the last byte, index 239, is '/' and becomes 'b'. At 241 it is index 240, already an 'a'.
  // The length must be at least 1, since back() needs a byte to return.
  if (path.back() == '/') path.back() = 'b';
  return path;
}

TEST(PathRulesTest, PlainRelativePathsAreSafe) {
  ExpectPaths({
      {"launcher.exe", true},
      {"resources/app.asar", true},
      {"vornix.tarnwick.exe", true},
      {"a/b/c.d", true},
      {".config/x", true},
      {"build-2.1_final/data.pak", true},
      {"A", true},
      {"Z9_-.x", true},
      {PathOfLength(240), true},
      {std::string(240, 'x'), true},
  });
}

TEST(PathRulesTest, ShapeRules) {
  ExpectPaths({
      {"", false},
      {PathOfLength(241), false},
      {std::string(241, 'x'), false},
      {"/a", false},
      {"/", false},
      {"a/", false},
      {"a//b", false},
      {".", false},
      {"..", false},
      {"./a", false},
      {"a/./b", false},
      {"a/../b", false},
      {"x/..", false},
      {"../x", false},
      {"a./b", false},
      {"file.", false},
      {"...", false},
      {"a/.../b", false},
  });
}

// The NUL case passes its length of 3, because a string built from the literal alone would end at
// the NUL and be just "a".
TEST(PathRulesTest, OnlyLettersDigitsUnderscoreHyphenAndDot) {
  ExpectPaths({
      {"a b", false},
      {"a\\b", false},
      {"c:x", false},
      {"a*b", false},
      {"a~1", false},
      {"a$b", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9", false},
      {"a/\x80", false},
      {"\xff", false},
      {"a\x7f", false},
  });
}

// The stem is what stands before a component's first dot: "aux.tar.gz" has the stem "aux", while
// ".con" has an empty one and passes. A numbered device takes one digit from 1 to 9, so "com0" and
// "com10" are ordinary names.
TEST(PathRulesTest, DeviceNamesAreRefusedAsStemsInAnyCase) {
  ExpectPaths({
      {"con", false},       {"Con.txt", false},    {"aux.tar.gz", false},   {"nul", false},
      {"PRN.log", false},   {"com1", false},       {"Com5.dat", false},     {"LPT9", false},
      {"sub/CON/x", false}, {"lpt3.txt/y", false}, {"dir/com9", false},     {"com0", true},
      {"com10", true},      {"lpt", true},         {"lpt0.txt", true},      {"console", true},
      {"con_x", true},      {"nul-1", true},       {"auxiliary.txt", true}, {".con", true},
      {"co", true},         {"comx", true},
  });
}

TEST(PathRulesTest, ManifestFilesAreRefusedOnlyAsTheWholePath) {
  ExpectPaths({
      {"manifest.txt", false},
      {"MANIFEST.TXT", false},
      {"Manifest.Sig", false},
      {"manifest.sig", false},
      {"docs/manifest.txt", true},
      {"manifest.txt.bak", true},
      {"manifest", true},
      {"manifest.tx", true},
  });
}

TEST(PathRulesTest, ProblemNamesTheRule) {
  const struct {
    std::string path;
    std::string words;
  } cases[] = {
      {"a//b", "has an empty component"},
      {std::string(241, 'x'), "241 bytes"},
      {"a/../b", "\"..\" component"},
      {"a./b", "ending in a dot: \"a.\""},
      {"a b", "byte 0x20"},
      {"a*b", "'*'"},
      {"sub/CON/x", "device: \"CON\""},
      {"Manifest.Sig", "manifest's own file"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(ManifestPathProblem(c.path).find(c.words), std::string::npos)
        << "path \"" << c.path << "\": " << ManifestPathProblem(c.path);
  }
}

}  // namespace
}  // namespace vornix
