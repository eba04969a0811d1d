#include "manifest/parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "publisher/writer.h"

namespace vornix {
namespace {

// Sixty-four lower-case hex digits, the form a digest must have. The parser sees text alone, so no
// file with this digest is needed.
const std::string kDigest(64, 'a');

// Gives the line without its line feed, which Text() adds. The default size of 0 keeps added files
// from using up the limit on the total.
std::string FileLine(const std::string& path, const std::string& size = "0",
                     const std::string& digest = kDigest) {
  return "file=" + path + "\t" + size + "\t" + digest;
}

// The lines of a valid manifest; tests change, insert or drop lines and join them again.
struct ManifestLines {
  std::vector<std::string> lines = {
      "VORNIX-UPDATE-1",
      "product=vornix-microclient",
      "channel=stable",
      "platform=win-x86",
      "sequence=7",
      "version=1.4.0.12",
      "min_bootstrap=1",
      FileLine("launcher.exe", "10"),
      FileLine("resources/app.asar", "20"),
      FileLine("updater.exe", "30"),
      FileLine("vornix.tarnwick.exe", "40"),
  };

  // Replaces line number (1-based).
  ManifestLines& Set(size_t number, const std::string& line) {
    // The number must lie between 1 and the current line count; nothing checks it here. It counts
    // lines as they stand now, so an earlier Before or Drop shifts what it refers to.
    lines[number - 1] = line;
    return *this;
  }
  // File lines whose paths sort before every required file (paths from "a" to "k").
  ManifestLines& Before(const std::vector<std::string>& file_lines) {
    lines.insert(lines.begin() + 7, file_lines.begin(), file_lines.end());
    return *this;
  }
  // Later lines move up by one, so several drops are written from the highest number down, as in
  // Drop(11).Drop(10).Drop(9).Drop(8).
  ManifestLines& Drop(size_t number) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
    return *this;
  }
  std::string Text() const {
    std::string text;
    // The last line gets its line feed too, as the parser requires.
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

std::string Valid() { return ManifestLines().Text(); }
std::string WithLine(size_t number, const std::string& line) {
  return ManifestLines().Set(number, line).Text();
}
std::string WithFiles(const std::vector<std::string>& file_lines) {
  return ManifestLines().Before(file_lines).Text();
}

ByteBuffer Bytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

struct ParseCase {
  std::string name;
  std::string text;
  // Empty when the text is accepted; otherwise words the refusal reason must contain, so that a
  // case cannot pass by failing on some other rule.
  std::string refusal;
};

// Line 7's value, which the parsed manifest does not keep but the text must round-trip with.
uint64_t MinBootstrapOf(const std::string& text) {
  // The leading line feed ties the match to the start of a line. The searched text is 15
  // characters long, so at + 15 is the first character of the value. This holds for accepted
  // texts, where the key is present and its value is 0 or 1.
  const size_t at = text.find("\nmin_bootstrap=");
  return text[at + 15] == '0' ? 0 : 1;
}

void ExpectCases(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    RefusalListener recorder;
    Manifest manifest;
    const bool accepted = ParseManifest(Bytes(c.text), manifest);
    if (c.refusal.empty()) {
      EXPECT_TRUE(accepted) << recorder.First();
      if (accepted) {
        EXPECT_EQ(FormatManifest(manifest, MinBootstrapOf(c.text)), c.text);
      }
    } else {
      EXPECT_FALSE(accepted);
      EXPECT_NE(recorder.First().find(c.refusal), std::string::npos)
          << "reason: \"" << recorder.First() << "\", expected words: \"" << c.refusal << "\"";
    }
  }
}

TEST(ParseDecimalU64Test, StrictDecimalAndUntouchedOnFailure) {
  // The largest value ends in 5, so ...616 goes over by its last digit alone, while in ...620 the
  // digits before the last are already too large to be multiplied by ten. The two catch different
  // mistakes in an overflow test.
  const struct {
    std::string text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"4294967296", true, 4294967296ULL},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"18446744073709551620", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"007", false, 0},
      {"00", false, 0},
      {"+7", false, 0},
      {"-7", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"1_0", false, 0},
      {"1.0", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects 42, so finding it afterwards shows that a failed parse did not write to the
    // output.
    uint64_t value = 42;
    EXPECT_EQ(ParseDecimalU64(c.text, value), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(value, c.ok ? c.value : 42) << "\"" << c.text << "\"";
  }
}

TEST(ManifestLineReaderTest, HandsOutLinesThenTheRest) {
  const std::string text = "one\n\nthree";
  size_t position = 0;
  // The reader moves the caller's position itself, which the checks below read after each call: 4
  // is just past "one" and its line feed, 5 just past the blank line.
  ManifestLineReader reader(text, position);
  EXPECT_EQ(reader.NextLine(), "one");
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(reader.NextLine(), "");
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(reader.NextLine(), "three");
  EXPECT_EQ(position, text.size());
  // At the end of the text the reader gives an empty string, the same as for a blank line. A
  // caller has to compare the position with the text size to tell them apart.
  EXPECT_EQ(reader.NextLine(), "");
  EXPECT_EQ(position, text.size());
}

TEST(ParseManifestTest, WholeTextRules) {
  std::string crlf;
  for (char c : Valid()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string no_final_feed = Valid();
  no_final_feed.pop_back();
  ExpectCases({
      {"valid", Valid(), ""},
      {"empty", "", "empty"},
      {"no final line feed", no_final_feed, "last byte is not a line feed"},
      {"windows line ends", crlf, "line 1 holds a carriage return"},
      {"NUL in a path", WithFiles({FileLine(std::string("a\0b", 3))}), "line 8 holds a NUL"},
      {"byte above 0x7F", WithFiles({FileLine("caf\xc3\xa9")}), "line 8 holds byte 0xc3"},
      {"byte above 0x7F in a header",
       WithLine(3,
                "channel=st\xff"
                "ble"),
       "line 3 holds byte 0xff"},
      // The byte scan works in blocks; these land in the first block and in the last, partial one.
      {"carriage return in line 1", WithLine(1, "VORNIX-UPDATE-1\r"),
       "line 1 holds a carriage return"},
      {"byte above 0x7F in the last byte before the feed",
       WithLine(11, FileLine("vornix.tarnwick.exe", "40", std::string(63, 'a') + "\x80")),
       "line 11 holds byte 0x80"},
      {"tab in a header", WithLine(2, "product=vornix-microclient\t"), "line 2"},
      {"blank line after line 7", ManifestLines().Before({""}).Text(), "line 8 is empty"},
      {"blank line between file lines",
       ManifestLines().Set(9, FileLine("resources/app.asar") + "\n").Text(), "line 10 is empty"},
      {"blank line at the end", Valid() + "\n", "line 12 is empty"},
      {"stops after line 3", "VORNIX-UPDATE-1\nproduct=vornix-microclient\nchannel=stable\n",
       "line 4 is missing"},
      {"stops after line 7", ManifestLines().Drop(11).Drop(10).Drop(9).Drop(8).Text(),
       "required file"},
  });
}

TEST(ParseManifestTest, HeaderLines) {
  // Each case changes one header line and leaves the rest valid. The limits are tried from both
  // sides: sequence accepts 2^64-1 but neither 0 nor 2^64, a version part accepts 65535 but not
  // 65536, and min_bootstrap accepts 0 and 1 but not 2. Keys are compared with their case, so
  // "Sequence=" and "Version=" are refused.
  ExpectCases({
      {"format line lower case", WithLine(1, "vornix-update-1"), "line 1"},
      {"format line with a space", WithLine(1, "VORNIX-UPDATE-1 "), "line 1"},
      {"other product", WithLine(2, "product=vornix"), "line 2"},
      {"other channel", WithLine(3, "channel=beta"), "line 3"},
      {"other platform", WithLine(4, "platform=win-x64"), "line 4"},
      {"Sequence key", WithLine(5, "Sequence=7"), "does not begin with \"sequence=\""},
      {"sequence with a space", WithLine(5, "sequence =7"), "does not begin with \"sequence=\""},
      {"sequence 0", WithLine(5, "sequence=0"), "line 5: sequence is 0"},
      {"sequence 2^64-1", WithLine(5, "sequence=18446744073709551615"), ""},
      {"sequence 2^64", WithLine(5, "sequence=18446744073709551616"), "line 5: sequence"},
      {"sequence leading zero", WithLine(5, "sequence=07"), "leading zero"},
      {"sequence sign", WithLine(5, "sequence=+7"), "not a digit"},
      {"sequence space before", WithLine(5, "sequence= 7"), "not a digit"},
      {"sequence space after", WithLine(5, "sequence=7 "), "not a digit"},
      {"sequence empty", WithLine(5, "sequence="), "line 5: sequence is empty"},
      {"version largest", WithLine(6, "version=65535.65535.65535.65535"), ""},
      {"version zeros", WithLine(6, "version=0.0.0.0"), ""},
      {"version part too large", WithLine(6, "version=65536.0.0.0"), "part 1 is 65536"},
      {"version last part too large", WithLine(6, "version=1.2.3.65536"), "part 4 is 65536"},
      {"version three parts", WithLine(6, "version=1.2.3"), "fewer than four"},
      {"version five parts", WithLine(6, "version=1.2.3.4.5"), "more than four"},
      {"version empty part", WithLine(6, "version=1..3.4"), "part 2 is empty"},
      {"version leading zero", WithLine(6, "version=1.02.3.4"), "part 2 \"02\" has a leading zero"},
      {"version trailing dot", WithLine(6, "version=1.2.3."), "part 4 is empty"},
      {"version empty", WithLine(6, "version="), "fewer than four"},
      {"version key", WithLine(6, "Version=1.2.3.4"), "does not begin with \"version=\""},
      {"min_bootstrap 0", WithLine(7, "min_bootstrap=0"), ""},
      {"min_bootstrap 1", WithLine(7, "min_bootstrap=1"), ""},
      {"min_bootstrap 2", WithLine(7, "min_bootstrap=2"), "min_bootstrap 2 is larger than 1"},
      {"min_bootstrap 01", WithLine(7, "min_bootstrap=01"), "leading zero"},
      {"min_bootstrap empty", WithLine(7, "min_bootstrap="), "is empty"},
      {"min_bootstrap key", WithLine(7, "minbootstrap=1"), "line 7"},
  });
}

TEST(ParseManifestTest, FileLineFields) {
  ExpectCases({
      {"one tab", WithFiles({"file=a.txt\t0"}), "line 8 has only one tab"},
      {"no tab", WithFiles({"file=a.txt"}), "line 8 has no tab"},
      {"three tabs", WithFiles({FileLine("a.txt") + "\t"}), "line 8 has a third tab"},
      {"tab inside the digest",
       WithFiles({FileLine("a.txt", "0", std::string(32, 'a') + "\t" + std::string(31, 'a'))}),
       "third tab"},
      {"empty path", WithFiles({FileLine("")}), "line 8: path \"\" is empty"},
      {"unsafe path", WithFiles({FileLine("a//b")}),
       "line 8: path \"a//b\" has an empty component"},
      {"empty size", WithFiles({FileLine("a.txt", "")}), "line 8: size is empty"},
      {"empty digest", WithFiles({FileLine("a.txt", "0", "")}), "digest is 0 characters"},
      {"no prefix", WithFiles({"a.txt\t0\t" + kDigest}), "does not begin with \"file=\""},
      {"File prefix", WithFiles({"File=a.txt\t0\t" + kDigest}), "does not begin with \"file=\""},
      {"size 0", WithFiles({FileLine("a.txt", "0")}), ""},
      {"size 4294967296", WithFiles({FileLine("a.txt", "4294967296")}), "takes the total past"},
      {"size one byte more", WithFiles({FileLine("a.txt", "4294967297")}),
       "line 8: size 4294967297 is larger than 4294967296"},
      {"size 2^64", WithFiles({FileLine("a.txt", "18446744073709551616")}), "size"},
      {"size leading zero", WithFiles({FileLine("a.txt", "01")}), "leading zero"},
      {"digest 63", WithFiles({FileLine("a.txt", "0", std::string(63, 'a'))}),
       "digest is 63 characters long"},
      {"digest 65", WithFiles({FileLine("a.txt", "0", std::string(65, 'a'))}),
       "digest is 65 characters long"},
      {"digest upper case", WithFiles({FileLine("a.txt", "0", std::string(63, 'a') + "A")}),
       "digest character 64 \"A\""},
      {"digest not hex", WithFiles({FileLine("a.txt", "0", "g" + std::string(63, '0'))}),
       "digest character 1 \"g\""},
      {"every hex digit",
       WithFiles({FileLine("a.txt", "0",
                           "0123456789abcdef0123456789abcdef"
                           "0123456789abcdef0123456789abcdef")}),
       ""},
  });
}

// The required files have sizes 0 here so the whole budget is left to the cases.
ManifestLines ZeroSized() {
  ManifestLines lines;
  lines.Set(8, FileLine("launcher.exe"))
      .Set(9, FileLine("resources/app.asar"))
      .Set(10, FileLine("updater.exe"))
      .Set(11, FileLine("vornix.tarnwick.exe"));
  return lines;
}

TEST(ParseManifestTest, SizeLimits) {
  ExpectCases({
      {"one file of 4294967296", ZeroSized().Before({FileLine("a.bin", "4294967296")}).Text(), ""},
      {"one file one byte more", ZeroSized().Before({FileLine("a.bin", "4294967297")}).Text(),
       "larger than 4294967296"},
      {"total exactly 4294967296",
       ZeroSized().Before({FileLine("a.bin", "4294967295"), FileLine("b.bin", "1")}).Text(), ""},
      {"total reached then size 0",
       ZeroSized().Before({FileLine("a.bin", "4294967296"), FileLine("b.bin", "0")}).Text(), ""},
      {"total reached then size 1",
       ZeroSized().Before({FileLine("a.bin", "4294967296"), FileLine("b.bin", "1")}).Text(),
       "line 9: size 1 takes the total past 4294967296"},
      {"required file pushes the total over",
       ZeroSized()
           .Set(11, FileLine("vornix.tarnwick.exe", "1"))
           .Before({FileLine("a.bin", "4294967296")})
           .Text(),
       "line 12: size 1 takes the total past"},
  });
}

TEST(ParseManifestTest, OrderAndRequiredFiles) {
  // Paths are compared by their lower-cased bytes and must strictly rise, so "b.txt" and "B.txt"
  // count as equal and are refused. Comparing raw bytes would put "B.txt" before "a.txt". The
  // punctuation cases follow the byte values: hyphen 0x2d, dot 0x2e, slash 0x2f, digit 0 0x30.
  // Required files, by contrast, are matched with their case and full path, so "Launcher.exe"
  // sorts correctly but does not stand for "launcher.exe".
  ExpectCases({
      {"B.txt after a.txt", WithFiles({FileLine("a.txt"), FileLine("B.txt")}), ""},
      {"a.txt after B.txt", WithFiles({FileLine("B.txt"), FileLine("a.txt")}),
       "line 9: \"a.txt\" is not after \"B.txt\" in lower-cased byte order"},
      {"differ in case only", WithFiles({FileLine("b.txt"), FileLine("B.txt")}),
       "line 9: \"B.txt\" is not after \"b.txt\""},
      {"same path twice", WithFiles({FileLine("a.txt"), FileLine("a.txt")}), "line 9"},
      {"prefix first",
       WithFiles({FileLine("app.dat"), FileLine("app/x.dat"), FileLine("app0.dat")}), ""},
      {"slash before digit", WithFiles({FileLine("app0.dat"), FileLine("app/x.dat")}), "line 9"},
      {"Docs before docs_old", WithFiles({FileLine("Docs/a.txt"), FileLine("docs_old")}), ""},
      {"hyphen dot slash", WithFiles({FileLine("a-"), FileLine("a.b"), FileLine("a/b")}), ""},
      {"required file out of order",
       ManifestLines()
           .Set(10, FileLine("vornix.tarnwick.exe"))
           .Set(11, FileLine("updater.exe"))
           .Text(),
       "line 11: \"updater.exe\" is not after"},
      {"header only", ManifestLines().Drop(11).Drop(10).Drop(9).Drop(8).Text(),
       "required file vornix.tarnwick.exe is not listed"},
      {"Launcher.exe", WithLine(8, FileLine("Launcher.exe")),
       "required file launcher.exe is not listed"},
      {"launcher in a directory", WithLine(8, FileLine("bin/launcher.exe")),
       "required file launcher.exe is not listed"},
      {"updater missing", ManifestLines().Drop(10).Text(),
       "required file updater.exe is not listed"},
  });
}

// Paths f/00000 ... that sort before every required file.
std::vector<std::string> NumberedFiles(size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    // Padding to five digits makes byte order agree with number order; without it "f/10" would
    // sort before "f/9". It works for numbers up to 99999, as a sixth digit would make the
    // subtraction wrap around.
    lines.push_back(FileLine("f/" + std::string(5 - number.size(), '0') + number, "1"));
  }
  return lines;
}

TEST(ParseManifestTest, EntryCountLimit) {
  const std::string at_limit = WithFiles(NumberedFiles(kMaxManifestEntries - 4));
  const std::string over_limit = WithFiles(NumberedFiles(kMaxManifestEntries - 3));
  ExpectCases({
      {"exactly 10000 entries", at_limit, ""},
      {"10001 entries", over_limit, "line 10008: more than 10000 file lines"},
  });
  // The entry is appended before the count is tested.
  Manifest manifest;
  EXPECT_FALSE(ParseManifest(Bytes(over_limit), manifest));
  // All 10001 entries are there although the parse failed, so the size of a refused manifest may
  // exceed the limit.
  EXPECT_EQ(manifest.entries.size(), kMaxManifestEntries + 1);
}

TEST(ParseManifestTest, FailedParseLeavesWhatWasStoredBeforeTheRule) {
  {
    // The number does not fit in 64 bits, so sequence keeps its initial 0, and parsing stops
    // before the version line is reached.
    Manifest manifest;
    EXPECT_FALSE(ParseManifest(Bytes(WithLine(5, "sequence=18446744073709551616")), manifest));
    EXPECT_EQ(manifest.sequence, 0u);
    EXPECT_EQ(manifest.version, "");
  }
  {
    // Here the version text is stored before it is checked, so even the refused "1.2.3" stays in
    // the manifest. Its contents mean nothing to a caller once ParseManifest has returned false.
    Manifest manifest;
    EXPECT_FALSE(ParseManifest(Bytes(WithLine(6, "version=1.2.3")), manifest));
    EXPECT_EQ(manifest.sequence, 7u);
    EXPECT_EQ(manifest.version, "1.2.3");
  }
  {
    Manifest manifest;
    EXPECT_FALSE(ParseManifest(Bytes(WithLine(10, FileLine("updater.exe", "0", "x"))), manifest));
    ASSERT_EQ(manifest.entries.size(), 2u);
    EXPECT_EQ(manifest.entries[1].path, "resources/app.asar");
  }
}

TEST(ParseManifestTest, EntriesKeepCaseAndFileOrder) {
  Manifest manifest;
  ASSERT_TRUE(ParseManifest(Bytes(WithFiles({FileLine("Alpha/One.BIN", "5", std::string(64, 'b')),
                                             FileLine("beta.txt")})),
                            manifest));
  EXPECT_EQ(manifest.sequence, 7u);
  EXPECT_EQ(manifest.version, "1.4.0.12");
  std::vector<std::string> paths;
  for (const ManifestEntry& entry : manifest.entries) paths.push_back(entry.path);
  // Lower-casing is for comparison only: "Alpha/One.BIN" is stored as written, and the entries
  // keep the order of the text without being sorted again.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"Alpha/One.BIN", "beta.txt", "launcher.exe",
                                      "resources/app.asar", "updater.exe", "vornix.tarnwick.exe"}));
  EXPECT_EQ(manifest.entries[0].size, 5u);
  EXPECT_EQ(manifest.entries[0].sha256, std::string(64, 'b'));
  EXPECT_EQ(manifest.entries[5].size, 40u);
}

TEST(FormatManifestTest, WritesTheOneFormThatParsesBack) {
  Manifest manifest;
  manifest.sequence = 18446744073709551615ULL;
  manifest.version = "65535.0.1.2";
  for (const char* path :
       {"launcher.exe", "resources/app.asar", "updater.exe", "vornix.tarnwick.exe"}) {
    // Each file gets 1073741824 bytes, so the four together reach the total limit exactly and the
    // text still parses.
    manifest.entries.push_back({path, std::string(64, 'c'), 4294967296ULL / 4});
  }
  const std::string text = FormatManifest(manifest);
  // Everything before the first "file=" is the header. FormatManifest was called without a second
  // argument, and min_bootstrap comes out as 1.
  EXPECT_EQ(text.substr(0, text.find("file=")),
            "VORNIX-UPDATE-1\nproduct=vornix-microclient\nchannel=stable\nplatform=win-x86\n"
            "sequence=18446744073709551615\nversion=65535.0.1.2\nmin_bootstrap=1\n");
  EXPECT_NE(text.find("\nfile=launcher.exe\t1073741824\t" + std::string(64, 'c') + "\n"),
            std::string::npos);
  Manifest parsed;
  ASSERT_TRUE(ParseManifest(Bytes(text), parsed));
  EXPECT_EQ(parsed.sequence, manifest.sequence);
  EXPECT_EQ(parsed.version, manifest.version);
  ASSERT_EQ(parsed.entries.size(), manifest.entries.size());
  for (size_t i = 0; i < parsed.entries.size(); ++i) {
    EXPECT_EQ(parsed.entries[i].path, manifest.entries[i].path);
    EXPECT_EQ(parsed.entries[i].size, manifest.entries[i].size);
    EXPECT_EQ(parsed.entries[i].sha256, manifest.entries[i].sha256);
  }
  // The header before this line is the same in both texts, so the positions must agree. They
  // cannot agree by both being npos, as the header check above already found the line in text.
  EXPECT_EQ(FormatManifest(manifest, 0).find("min_bootstrap=0\n"), text.find("min_bootstrap=1\n"));
}

}  // namespace
}  // namespace vornix
