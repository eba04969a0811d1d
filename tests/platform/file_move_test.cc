// The retry of MoveFileDurably through the seam, on both platforms: Windows refuses a replacing
// move while another process (an on-access scanner, an indexer) holds one of the files open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace vornix::platform
