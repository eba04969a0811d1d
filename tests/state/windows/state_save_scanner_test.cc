// The Windows saves while a scanner stand-in holds each new file, the saves a start makes back to
// back included.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/fault.h"
#include "platform/windows/wide.h"
#include "state/state_record.h"
#include "state/state_save.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "support/windows/scanner_stand_in.h"

namespace vornix {
namespace {

using testing::DirectoryContents;
using testing::ScannerStandIn;
using testing::ScopedTempDir;
using testing::StateFileBytes;
using testing::WriteFileOrDie;

using Files = std::map<std::string, std::string>;

const StateRecord kOld = {2, 1, 0, 0, 2, 0};
const StateRecord kRolledBack = {1, 0, 0, 2, 2, 0};

// A rollback from a good state.txt, and the first start of a fresh install: the two saves that
// copy a file the save itself has just made the moment before.
const struct Start {
  const char* name;
  bool good_state;
} kStarts[] = {{"rollback", true}, {"fresh install", false}};

void Install(const ScopedTempDir& dir, const Start& start) {
  if (start.good_state) WriteFileOrDie(dir.Join("state.txt"), StateFileBytes(kOld));
}

Files Expected(const Start& start) {
  return start.good_state ? Files{{"state.txt", StateFileBytes(kRolledBack)},
                                  {"state.bak", StateFileBytes(kOld)}}
                          : Files{{"state.txt", StateFileBytes(kRolledBack)},
                                  {"state.bak", StateFileBytes(kRolledBack)}};
}

constexpr int kRuns = 10;

TEST(SaveStateUnderAScannerTest, SavesSucceedWhileAScannerHoldsEachNewFileSharingAll) {
  for (const Start& start : kStarts) {
    int saved = 0;
    int opened = 0;
    for (int run = 0; run < kRuns; ++run) {
      ScopedTempDir dir;
      Install(dir, start);
      ScannerStandIn scanner(dir.path(), ScannerStandIn::kShareAll);
      if (SaveState(dir.path(), kRolledBack)) ++saved;
      EXPECT_EQ(DirectoryContents(dir.path()), Expected(start)) << start.name << ", run " << run;
      opened += scanner.FilesOpened();
    }
    std::printf("%s under the scanner: %d of %d saves succeeded, %d files opened by it\n",
                start.name, saved, kRuns, opened);
    EXPECT_EQ(saved, kRuns) << start.name;
    EXPECT_GT(opened, 0) << start.name << ": the scanner stand-in opened nothing";
  }
}

// Each save replaces the files that the one before made moments ago, while the scanner may still
// hold them: a replacing move is refused until it lets go.
TEST(SaveStateUnderAScannerTest, SavesBackToBackSucceedWhileTheScannerHoldsWhatTheLastOneMade) {
  const StateRecord records[] = {kOld, kRolledBack};
  for (const Start& start : kStarts) {
    ScopedTempDir dir;
    Install(dir, start);
    int saved = 0;
    int opened = 0;
    {
      ScannerStandIn scanner(dir.path(), ScannerStandIn::kShareAll);
      for (int run = 0; run < kRuns; ++run) {
        if (SaveState(dir.path(), records[run % 2])) ++saved;
      }
      opened = scanner.FilesOpened();
    }
    std::printf("%s, %d saves back to back under the scanner: %d succeeded, %d files opened\n",
                start.name, kRuns, saved, opened);
    EXPECT_EQ(saved, kRuns) << start.name;
    EXPECT_EQ(DirectoryContents(dir.path()),
              (Files{{"state.txt", StateFileBytes(records[(kRuns - 1) % 2])},
                     {"state.bak", StateFileBytes(records[kRuns % 2])}}))
        << start.name;
    EXPECT_GT(opened, 0) << start.name << ": the scanner stand-in opened nothing";
  }
}

// Such a scanner fails the moves of the files it holds; once it is gone, the next save succeeds
// and leaves nothing of the failed one.
TEST(SaveStateUnderAScannerTest, TheNextSaveRemovesWhatAScannerThatKeepsDeletesOutMadeStay) {
  for (const Start& start : kStarts) {
    int failed = 0;
    for (int run = 0; run < kRuns; ++run) {
      ScopedTempDir dir;
      Install(dir, start);
      {
        ScannerStandIn scanner(dir.path(), ScannerStandIn::kShareReadWrite);
        if (!SaveState(dir.path(), kRolledBack)) ++failed;
      }
      ASSERT_TRUE(SaveState(dir.path(), kRolledBack)) << start.name << ", run " << run;
      const Files files = DirectoryContents(dir.path());
      EXPECT_EQ(files.size(), 2u) << start.name << ", run " << run;
      EXPECT_EQ(files.at("state.txt"), StateFileBytes(kRolledBack));
    }
    std::printf("%s under a scanner that keeps deletes out: %d of %d saves failed\n", start.name,
                failed, kRuns);
  }
}

// The same scanner at its quickest, through the seam: before each call of the layer, every file
// that is new in the directory since the scanner began is opened with the share mode and held
// until the end. Nothing is made to fail.
class ScannerAtEachCall {
 public:
  ScannerAtEachCall(const std::string& directory, DWORD share_mode) : share_mode_(share_mode) {
    EXPECT_TRUE(platform::WidenWtf8(directory, directory_));
    OpenNewFiles();
    for (HANDLE file : held_) CloseHandle(file);
    held_.clear();
    platform::SetFaultHook(&ScannerAtEachCall::Hook, this);
  }
  ~ScannerAtEachCall() {
    platform::SetFaultHook(nullptr, nullptr);
    for (HANDLE file : held_) CloseHandle(file);
  }
  ScannerAtEachCall(const ScannerAtEachCall&) = delete;
  ScannerAtEachCall& operator=(const ScannerAtEachCall&) = delete;

  size_t FilesHeld() const { return held_.size(); }

 private:
  static bool Hook(platform::FaultCall, void* context) {
    static_cast<ScannerAtEachCall*>(context)->OpenNewFiles();
    return false;
  }

  void OpenNewFiles() {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((directory_ + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      HANDLE file =
          CreateFileW((directory_ + L"\\" + found.cFileName).c_str(), GENERIC_READ, share_mode_,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      BY_HANDLE_FILE_INFORMATION information{};
      if (GetFileInformationByHandle(file, &information) &&
          seen_
              .insert({information.dwVolumeSerialNumber, information.nFileIndexHigh,
                       information.nFileIndexLow})
              .second) {
        held_.push_back(file);
      } else {
        CloseHandle(file);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  std::wstring directory_;
  DWORD share_mode_;
  std::set<std::tuple<DWORD, DWORD, DWORD>> seen_;
  std::vector<HANDLE> held_;
};

TEST(SaveStateUnderAScannerTest, NoStepOfASaveIsRefusedByAScannerAtEachCall) {
  for (const Start& start : kStarts) {
    SCOPED_TRACE(start.name);
    {
      ScopedTempDir dir;
      Install(dir, start);
      {
        ScannerAtEachCall scanner(dir.path(), ScannerStandIn::kShareAll);
        EXPECT_TRUE(SaveState(dir.path(), kRolledBack));
        EXPECT_GT(scanner.FilesHeld(), 0u);
      }
      EXPECT_EQ(DirectoryContents(dir.path()), Expected(start));
    }
    ScopedTempDir dir;
    Install(dir, start);
    {
      ScannerAtEachCall scanner(dir.path(), ScannerStandIn::kShareReadWrite);
      SaveState(dir.path(), kRolledBack);
    }
    ASSERT_TRUE(SaveState(dir.path(), kRolledBack));
    EXPECT_EQ(DirectoryContents(dir.path()), Expected(start));
  }
}

}  // namespace
}  // namespace vornix
