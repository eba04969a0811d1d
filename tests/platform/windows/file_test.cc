// The Windows file service: create-new, share modes while a file is written, the replacing move and
// its waits, the flushed copy and refused reparse points.

#include "platform/file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/file_io.h"
#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/path_text.h"
#include "platform/windows/wide.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"
#include "sync/object_name.h"

namespace vornix::platform {
namespace {

using testing::FaultInjector;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// Bare names, not paths, in whatever order the iterator gives them. That order is unspecified, so
// the tests compare the list itself only where a single name is expected, and otherwise check its
// size.
std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(WindowsFileTest, CreateNewFailsOnAnExistingFileAndLeavesIt) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("f"), "old");
  UniqueFileHandle fd;
  EXPECT_FALSE(CreateNewFile(dir.Join("f"), fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(ReadFileOrDie(dir.Join("f")), "old");
}

TEST(WindowsFileTest, ANewFileIsOpenToNobodyElseWhileItIsWritten) {
  ScopedTempDir dir;
  UniqueFileHandle fd;
  // The handle stays in fd until the test ends; the sharing violation below comes from it still
  // being open.
  ASSERT_TRUE(CreateNewFile(dir.Join("f"), fd));
  ByteBuffer buffer;
  EXPECT_FALSE(ReadWholeFile(dir.Join("f"), buffer, 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(WindowsFileTest, TheMoveReplacesTheTarget) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("new"), "new");
  WriteFileOrDie(dir.Join("old"), "old");
  ASSERT_TRUE(MoveFileDurably(dir.Join("new"), dir.Join("old")));
  EXPECT_EQ(ReadFileOrDie(dir.Join("old")), "new");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"old"});
  EXPECT_FALSE(MoveFileDurably(dir.Join("missing"), dir.Join("old")));
}

// What the system says for a file another process holds: a target held at all (ERROR_ACCESS_DENIED
// under Wine), a source held without sharing delete (ERROR_SHARING_VIOLATION). The move waits for
// a holder that lets go, gives up on one that does not, and never waits on a directory.
TEST(WindowsFileTest, TheMoveWaitsForAFileThatAnotherHolderLetsGo) {
  const struct {
    const char* held;
    DWORD share;
  } cases[] = {
      {"to", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {"to", FILE_SHARE_READ},
      {"from", FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const auto& c : cases) {
    for (bool lets_go : {true, false}) {
      SCOPED_TRACE(std::string(c.held) + " held with share " + std::to_string(c.share) +
                   (lets_go ? ", let go" : ", for good"));
      ScopedTempDir dir;
      WriteFileOrDie(dir.Join("from"), "new");
      WriteFileOrDie(dir.Join("to"), "old");
      std::wstring held;
      ASSERT_TRUE(WidenWtf8(dir.Join(c.held), held));
      // Share modes are checked per open handle, not per process, so a handle of this process
      // stands in the move's way as another program's would.
      HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
      // Counts the tries through the seam; one that lets go closes its handle before the fourth.
      struct Holder {
        HANDLE file;
        bool lets_go;
        int tries = 0;
        static bool Hook(FaultCall call, void* context) {
          auto* self = static_cast<Holder*>(context);
          // Other calls through the seam stop at the first operand and are not counted. A holder
          // that does not let go still counts every try.
          if (call == FaultCall::kRenameHeldOpen && ++self->tries == 4 && self->lets_go) {
            CloseHandle(self->file);
          }
          return false;
        }
      } holder{file, lets_go};
      // The hook keeps a pointer to holder, which lives on this stack frame, so it is taken out
      // again straight after the move.
      SetFaultHook(&Holder::Hook, &holder);
      const bool moved = MoveFileDurably(dir.Join("from"), dir.Join("to"));
      SetFaultHook(nullptr, nullptr);
      // The hook closes the handle within the fourth count and the move is to succeed on that same
      // try: 4 when let go, without a fifth. Otherwise the move uses up kMoveAttempts.
      EXPECT_EQ(holder.tries, lets_go ? 4 : kMoveAttempts);
      // The hook has closed the handle already when it lets go; a second close would hit an
      // invalid handle, or one reused since.
      if (!lets_go) CloseHandle(file);
      EXPECT_EQ(moved, lets_go);
      EXPECT_EQ(ReadFileOrDie(dir.Join("to")), lets_go ? "new" : "old");
    }
  }

  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("from"), "new");
  // Waiting cannot turn a directory into a target that a file may replace, so the move has to give
  // up after one try.
  std::filesystem::create_directory(dir.Join("to"));
  FaultInjector faults;
  EXPECT_FALSE(MoveFileDurably(dir.Join("from"), dir.Join("to")));
  EXPECT_EQ(faults.Count(FaultCall::kRenameHeldOpen), 1);
}

TEST(WindowsFileTest, TheCopyFailsWhenTheTargetExistsAndLeavesNothingBehind) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("from"), "copied bytes");
  WriteFileOrDie(dir.Join("to"), "kept");
  EXPECT_FALSE(CopyFileNoReplace(dir.Join("from"), dir.Join("to")));
  EXPECT_EQ(ReadFileOrDie(dir.Join("to")), "kept");
  // Two names, from and to: a temporary copy left over would make a third.
  EXPECT_EQ(Names(dir.path()).size(), 2u);
}

TEST(WindowsFileTest, TheCopyIsFlushedBeforeItAppears) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("from"), "copied bytes");
  {
    FaultInjector faults;
    ASSERT_TRUE(CopyFileNoReplace(dir.Join("from"), dir.Join("to")));
    EXPECT_EQ(faults.Count(FaultCall::kFsync), 1);
  }
  EXPECT_EQ(ReadFileOrDie(dir.Join("to")), "copied bytes");
  // A failed flush or move leaves neither the target nor the temporary copy.
  for (FaultCall call : {FaultCall::kFsync, FaultCall::kRename}) {
    // Clears the copy made above, or the call would fail for the existing target and the injected
    // fault would go untested. In the second round nothing is there, and remove then returns false
    // without an error.
    std::filesystem::remove(dir.Join("to"));
    FaultInjector faults;
    faults.FailAll(call);
    EXPECT_FALSE(CopyFileNoReplace(dir.Join("from"), dir.Join("to")));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"from"}) << static_cast<int>(call);
  }
}

TEST(WindowsFileTest, AReparsePointIsRefusedThroughTheSeam) {
  // Wine makes no reparse point; the seam makes the file information report one.
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("f"), "abc");
  FaultInjector faults;
  // Holds to the end of the test, so the open, the whole read and the copy each meet the reparse
  // point.
  faults.FailAll(FaultCall::kReparsePoint);
  UniqueFileHandle fd;
  EXPECT_EQ(OpenForReading(dir.Join("f"), fd), OpenResult::kSymbolicLink);
  EXPECT_FALSE(fd.valid());
  RefusalListener refusals;
  ByteBuffer buffer;
  EXPECT_FALSE(ReadWholeFile(dir.Join("f"), buffer, 10));
  EXPECT_EQ(refusals.reasons(), std::vector<std::string>{dir.Join("f") + ": a symbolic link"});
  EXPECT_FALSE(CopyFileNoReplace(dir.Join("f"), dir.Join("copy")));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("copy")));
}

TEST(WindowsFileTest, ARealSymbolicLinkIsRefusedWhereTheSystemMakesOne) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("target"), "abc");
  std::wstring link;
  std::wstring target;
  ASSERT_TRUE(WidenWtf8(dir.Join("link"), link) && WidenWtf8(dir.Join("target"), target));
  // The result says too little, since success may come without a link; the attributes read next
  // decide. They are those of the link itself, as GetFileAttributesW does not follow it.
  CreateSymbolicLinkW(link.c_str(), target.c_str(), 0);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit too, so it must be ruled out first.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system made no symbolic link (Wine reports success and makes none)";
  }
  UniqueFileHandle fd;
  EXPECT_EQ(OpenForReading(dir.Join("link"), fd), OpenResult::kSymbolicLink);
}

TEST(WindowsFileTest, ADirectoryIsNotAFileToRead) {
  ScopedTempDir dir;
  std::filesystem::create_directory(dir.Join("d"));
  UniqueFileHandle fd;
  EXPECT_EQ(OpenForReading(dir.Join("d"), fd), OpenResult::kNotRegular);
  EXPECT_EQ(OpenForReading(dir.Join("missing"), fd), OpenResult::kMissing);
  EXPECT_TRUE(PathExists(dir.Join("d")));
  EXPECT_FALSE(PathExists(dir.Join("missing")));
}

TEST(WindowsFileTest, ListingNamesAreWtf8AndJunctionBitsAreNoDirectory) {
  ScopedTempDir dir;
  // U+00E9 and U+1F3AE as the system spells them, created through the wide call.
  const std::wstring name = L"caf\u00e9-\xD83C\xDFAE";
  std::wstring wide_dir;
  ASSERT_TRUE(WidenWtf8(dir.path(), wide_dir));
  ASSERT_TRUE(CreateDirectoryW((wide_dir + L"\\" + name).c_str(), nullptr));
  WriteFileOrDie(dir.Join("plain"), "x");
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(dir.path(), entries));
  // Two entries only, so the listing leaves out "." and "..".
  ASSERT_EQ(entries.size(), 2u);
  for (const DirectoryEntry& entry : entries) {
    if (entry.name == "plain") {
      EXPECT_FALSE(entry.is_directory);
    } else {
      // U+00E9 becomes C3 A9. The pair D83C DFAE is 0x10000 + (0x3C << 10) + 0x3AE = 0x1F3AE, four
      // bytes F0 9F 8E AE, and not two halves of three bytes each.
      EXPECT_EQ(entry.name, "caf\xC3\xA9-\xF0\x9F\x8E\xAE");
      EXPECT_TRUE(entry.is_directory);
    }
  }
  EXPECT_FALSE(ListDirectory(dir.Join("missing"), entries));
}

TEST(Wtf8Test, EveryUtf16TextRoundTripsUnpairedSurrogatesIncluded) {
  const std::wstring texts[] = {
      L"",
      L"C:\\Games\\Client",
      L"\u00e9\u20ac",
      L"\xD83C\xDFAE",               // a pair: one four-byte code point
      std::wstring(1, 0xD800),       // a lone lead
      std::wstring(1, 0xDFFF),       // a lone trail
      std::wstring{0xDC00, 0xD800},  // trail then lead: two lone halves
      std::wstring{L'a', 0xD83C, L'b'},
  };
  for (const std::wstring& text : texts) {
    const std::string wtf8 = NarrowToWtf8(text);
    std::wstring back;
    ASSERT_TRUE(WidenWtf8(wtf8, back));
    EXPECT_EQ(back, text);
  }
  // The three-byte form splits 0xD800 into 4, 6 and 6 bits: 0xD, 0x20 and 0, giving ED, A0 and 80.
  EXPECT_EQ(NarrowToWtf8(std::wstring(1, 0xD800)), "\xED\xA0\x80");
  EXPECT_EQ(NarrowToWtf8(L"\xD83C\xDFAE"), "\xF0\x9F\x8E\xAE");
}

TEST(Wtf8Test, BytesThatAreNoWtf8AreRefused) {
  // In order: a continuation byte without a lead, '/' (0x2F) in two and in three bytes instead of
  // one, 0x110000 just past the last code point, a lead byte no code point uses, a three-byte form
  // cut after two, and a byte UTF-8 never uses. The last row would widen to the same pair as F0 9F
  // 8E AE, giving one name two spellings.
  const std::string bad[] = {
      "\x80",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80",
      "\xE2\x82",
      "\xFF",
      "\xED\xA0\xBC\xED\xBE\xAE",  // a pair spelt as two encoded halves
  };
  for (const std::string& bytes : bad) {
    // Filled beforehand to show that a failure empties the output rather than leaving old text in
    // it.
    std::wstring wide = L"kept?";
    EXPECT_FALSE(WidenWtf8(bytes, wide));
    EXPECT_TRUE(wide.empty());
  }
}

TEST(WindowsPathTextTest, SeparatorsAndUnits) {
  EXPECT_EQ(PathSeparator(), '\\');
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_EQ(EntryPathOnDisk("Resources/Sub/app.asar"), "Resources\\Sub\\app.asar");
  EXPECT_EQ(std::string(ExecutableSuffix()), ".exe");
}

TEST(WindowsPathTextTest, TheObjectNameOfARootWithALoneSurrogateIsTheSameFromUnitsAndWtf8) {
  const std::u16string units = u"C:\\Games\\Cl" + std::u16string(1, 0xD800) + u"ent";
  // wchar_t has 16 bits on Windows, so the copy goes unit for unit and the lone lead 0xD800
  // survives it.
  const std::wstring wide(units.begin(), units.end());
  const std::string wtf8 = NarrowToWtf8(wide);
  EXPECT_EQ(PathUnits(wtf8), units);
  EXPECT_EQ(RootHash(wtf8), RootHash(units));
  // And it differs from the root where the lone unit is missing or paired.
  EXPECT_NE(RootHash(wtf8), RootHash(std::u16string(u"C:\\Games\\Client")));
  // The literal pins the whole name: programs meet at a named object only if each arrives at the
  // same text for the same root.
  EXPECT_EQ(ObjectName("state", "C:\\Games\\Client"),
            "Local\\VornixMicroClient-state-15430444208650872804");
}

}  // namespace
}  // namespace vornix::platform
