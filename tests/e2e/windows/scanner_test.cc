// The Windows bootstrap while an on-access scanner stand-in holds each new file of the install
// root open, sharing read, write and delete: the saves of a rollback and of a first start must
// not notice it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "support/windows/scanner_stand_in.h"
#include "vornix/client.h"

namespace vornix::testing {
namespace {

class ScannerTest : public InstallFixture {};

TEST_F(ScannerTest, ARollbackAndAFirstStartSaveWhileTheScannerHoldsEachNewFile) {
  AddVersion(2, "signal");
  Damage(2);
  constexpr size_t kRollbacks = 3;
  int opened = 0;
  for (size_t run = 0; run < kRollbacks; ++run) {
    WriteState(StateRecord{2, 1, 0, 0, 2, 0});
    ScannerStandIn scanner(root(), ScannerStandIn::kShareAll);
    EXPECT_EQ(RunBootstrap(), 0) << "rollback " << run;
    EXPECT_EQ(ReadState(StatePath()), (StateRecord{1, 0, 0, 2, 2, 0})) << "rollback " << run;
    EXPECT_EQ(ReadState(BackupPath()), (StateRecord{2, 1, 0, 0, 2, 0})) << "rollback " << run;
    opened += scanner.FilesOpened();
  }
  EXPECT_EQ(Launches(1).size(), kRollbacks);

  std::filesystem::remove(StatePath());
  std::filesystem::remove(BackupPath());
  {
    ScannerStandIn scanner(root(), ScannerStandIn::kShareAll);
    EXPECT_EQ(RunBootstrap(), 0);
    opened += scanner.FilesOpened();
  }
  EXPECT_EQ(ReadState(BackupPath()), (StateRecord{1, 0, 0, 0, 2, 0}));
  EXPECT_EQ(Launches(1).size(), kRollbacks + 1);
  EXPECT_GT(opened, 0) << "the scanner stand-in opened nothing";
}

// A damaged state.txt is recovered from state.bak and the version it names then fails its check:
// two saves in one start, the second replacing the state.txt that the first made moments before.
TEST_F(ScannerTest, ARecoveryAndTheRollbackAfterItSaveWhileTheScannerHoldsEachNewFile) {
  AddVersion(2, "signal");
  Damage(2);
  constexpr size_t kStarts = 5;
  int exited_0 = 0;
  int opened = 0;
  for (size_t run = 0; run < kStarts; ++run) {
    WriteFileOrDie(StatePath(), "damaged\n");
    WriteFileOrDie(BackupPath(), StateFileBytes(StateRecord{2, 1, 0, 0, 2, 0}));
    ScannerStandIn scanner(root(), ScannerStandIn::kShareAll);
    const int code = RunBootstrap();
    if (code == 0) ++exited_0;
    EXPECT_EQ(code, 0) << "start " << run;
    EXPECT_EQ(ReadState(StatePath()), (StateRecord{1, 0, 0, 2, 2, 0})) << "start " << run;
    EXPECT_EQ(ReadState(BackupPath()), (StateRecord{2, 1, 0, 0, 2, 0})) << "start " << run;
    opened += scanner.FilesOpened();
  }
  std::printf("recovery then rollback under the scanner: %d of %zu starts exited 0\n", exited_0,
              kStarts);
  EXPECT_EQ(Launches(1).size(), kStarts);
  EXPECT_GT(opened, 0) << "the scanner stand-in opened nothing";
}

// The client library's confirm saves twice in one call, so that state.bak holds the confirmed
// record too; the second save replaces the files that the first made moments before.
TEST_F(ScannerTest, AConfirmSavesTwiceWhileTheScannerHoldsEachNewFile) {
  AddVersion(2, "signal");
  AddVersion(3, "signal");
  const StateRecord confirmed = {3, 2, 0, 0, 3, 0};
  constexpr int kConfirms = 5;
  int opened = 0;
  for (int run = 0; run < kConfirms; ++run) {
    WriteState(StateRecord{3, 2, 3, 0, 3, 0});
    WriteFileOrDie(BackupPath(), StateFileBytes(StateRecord{2, 1, 0, 0, 2, 0}));
    ScannerStandIn scanner(root(), ScannerStandIn::kShareAll);
    EXPECT_EQ(vornix_state_confirm(root().c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, 3, nullptr),
              VORNIX_OK)
        << "confirm " << run;
    EXPECT_EQ(ReadState(StatePath()), confirmed) << "confirm " << run;
    EXPECT_EQ(ReadState(BackupPath()), confirmed) << "confirm " << run;
    opened += scanner.FilesOpened();
  }
  EXPECT_GT(opened, 0) << "the scanner stand-in opened nothing";
}

}  // namespace
}  // namespace vornix::testing
