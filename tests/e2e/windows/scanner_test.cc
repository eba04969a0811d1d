// The Windows bootstrap while an on-access scanner stand-in holds each new file of the install
// root open, sharing read, write and delete: the saves of a rollback and of a first start must
// not notice it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/install_fixture.h"
#include "support/windows/scanner_stand_in.h"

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

}  // namespace
}  // namespace vornix::testing
