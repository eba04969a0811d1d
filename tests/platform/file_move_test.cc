// The retry of MoveFileDurably through the seam, on both platforms: Windows refuses a replacing
// move while another process (an on-access scanner, an indexer) holds one of the files open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/directory.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::FaultInjector;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

TEST(MoveFileDurablyRetryTest, AMoveRefusedWhileAFileIsHeldIsTriedUpToTheBound) {
  const struct {
    int refused;
    bool moved;
  } cases[] = {{0, true}, {1, true}, {kMoveAttempts - 1, true}, {kMoveAttempts, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("refused " + std::to_string(c.refused) + " times");
    ScopedTempDir dir;
    WriteFileOrDie(dir.Join("from"), "new");
    WriteFileOrDie(dir.Join("to"), "old");
    FaultInjector faults;
    for (int nth = 1; nth <= c.refused; ++nth) faults.FailNth(FaultCall::kRenameHeldOpen, nth);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(MoveFileDurably(dir.Join("from"), dir.Join("to")), c.moved);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_EQ(faults.Count(FaultCall::kRenameHeldOpen), c.moved ? c.refused + 1 : kMoveAttempts);
    EXPECT_EQ(faults.Count(FaultCall::kRename), c.moved ? 1 : 0);
    EXPECT_EQ(ReadFileOrDie(dir.Join("to")), c.moved ? "new" : "old");
    EXPECT_EQ(std::filesystem::exists(dir.Join("from")), !c.moved);
    // Each refusal is followed by a pause, so that the holder can let go; a move held for good
    // fails well inside the 5 s that another program waits for the state lock.
    EXPECT_GE(waited.count(),
              static_cast<long long>(std::min(c.refused, kMoveAttempts - 1)) * kMoveRetryPauseMs);
    EXPECT_LT(waited.count(), 2500);
  }
}

TEST(MoveFileDurablyRetryTest, OtherFailuresAreNotTriedAgain) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("to"), "old");
  {
    FaultInjector faults;
    EXPECT_FALSE(MoveFileDurably(dir.Join("missing"), dir.Join("to")));
    EXPECT_EQ(faults.Count(FaultCall::kRenameHeldOpen), 1);
  }
  WriteFileOrDie(dir.Join("from"), "new");
  FaultInjector faults;
  faults.FailNth(FaultCall::kRename, 1);
  EXPECT_FALSE(MoveFileDurably(dir.Join("from"), dir.Join("to")));
  EXPECT_EQ(faults.Count(FaultCall::kRenameHeldOpen), 1);
  EXPECT_EQ(ReadFileOrDie(dir.Join("to")), "old");
}

// A signal that interrupts the fsync of a directory after a rename (EINTR) failed the move, and
// with it the start's save, a promote, a confirm, a statement install and a placement: every
// first try of every flush is interrupted here, and each helper must still succeed.
TEST(DirectoryFlushTest, AFlushInterruptedByASignalIsTriedAgain) {
  const struct {
    const char* what;
    bool (*run)(const ScopedTempDir& dir);
  } cases[] = {
      {"MoveFileDurably",
       [](const ScopedTempDir& dir) { return MoveFileDurably(dir.Join("from"), dir.Join("to")); }},
      {"CopyFileNoReplace",
       [](const ScopedTempDir& dir) {
         return CopyFileNoReplace(dir.Join("from"), dir.Join("new"));
       }},
      {"CopyFileNoReplaceViaTemporaryName",
       [](const ScopedTempDir& dir) {
         return CopyFileNoReplaceViaTemporaryName(dir.Join("from"), dir.Join("new"));
       }},
      {"MakeDirectoryDurably",
       [](const ScopedTempDir& dir) { return MakeDirectoryDurably(dir.Join("made")); }},
      {"MoveDirectoryNoReplace",
       [](const ScopedTempDir& dir) {
         return MakeDirectoryDurably(dir.Join("staged")) &&
                MoveDirectoryNoReplace(dir.Join("staged"), dir.Join("placed")) ==
                    MoveResult::kMoved;
       }},
      {"SyncDirectoryTree", [](const ScopedTempDir& dir) { return SyncDirectoryTree(dir.path()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    WriteFileOrDie(dir.Join("from"), "new");
    WriteFileOrDie(dir.Join("to"), "old");
    FaultInjector faults;
    for (int nth = 1; nth < 1000; nth += 2) faults.FailNth(FaultCall::kInterruptedFsync, nth);
    EXPECT_TRUE(c.run(dir));
    if (faults.Count(FaultCall::kInterruptedFsync) == 0) {
      GTEST_SKIP() << "no flush on this system is interrupted by a signal";
    }
  }
}

}  // namespace
}  // namespace vornix::platform
