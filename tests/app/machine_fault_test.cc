// Faults of the machine rather than of a version, met by the bootstrap and foreseen by the checks
// a support tool runs: a launch event that cannot be made fails every hand-off alike, and a full
// disk fails every save. Made through the fault seam, so that they run on every platform; the
// doctor's agreement test meets the same faults on real small file systems.
#include <gtest/gtest.h>

#include <string>

#include "app/bootstrap.h"
#include "base/refusal.h"
#include "fs/path.h"
#include "launch/launch.h"
#include "platform/named_objects.h"
#include "state/state_record.h"
#include "state/state_save.h"
#include "support/fault_injector.h"
#include "support/install_fixture.h"
#include "support/launcher_install.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

using platform::FaultCall;

// An install whose current version 2 and previous version 1 both verify, with its own object
// directory.
class MachineFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBaseline(root());
    WriteSignedVersion(root(), 2);
    WriteFileOrDie(JoinPath(root(), "state.txt"), StateFileBytes({2, 1, 0, 0, 2, 0}));
  }
  const std::string& root() const { return install_.path(); }
  StateRecord State() {
    StateRecord record;
    EXPECT_TRUE(ReadStateFile(JoinPath(root(), "state.txt"), record));
    return record;
  }

  ScopedTempDir install_;
  ScopedTempDir runtime_;
  ScopedRuntimeDir runtime_variable_{runtime_.path()};
};

TEST_F(MachineFaultTest, ALaunchEventThatCannotBeMadeIsForeseenAndFailsEveryHandOffAlike) {
  for (FaultCall fault : {FaultCall::kCreateEvent, FaultCall::kRandom}) {
    SCOPED_TRACE(fault == FaultCall::kCreateEvent ? "event creation fails" : "random draw fails");
    WriteFileOrDie(JoinPath(root(), "state.txt"), StateFileBytes({2, 1, 0, 0, 2, 0}));
    FaultInjector faults;
    faults.FailAll(fault);
    {
      RefusalListener refusals;
      EXPECT_FALSE(LaunchEventCanBeMade(root()));
      EXPECT_FALSE(refusals.reasons().empty());
    }
    // The version is not at fault, but the bootstrap treats this failed hand-off like any other:
    // it rolls back to version 1, whose hand-off fails the same way.
    EXPECT_FALSE(RunBootstrap(root(), false));
    EXPECT_EQ(State(), (StateRecord{1, 0, 0, 2, 2, 0}));
  }
}

TEST_F(MachineFaultTest, ALaunchEventCanBeMadeOnAHealthyMachineAndNothingIsLeft) {
  EXPECT_TRUE(LaunchEventCanBeMade(root()));
  std::string directory;
  if (platform::ObjectDirectory(directory)) {
    for (const std::string& name : DirectoryNames(directory)) {
      EXPECT_EQ(name.find("-launch-"), std::string::npos) << name << " was left behind";
    }
  }
}

TEST_F(MachineFaultTest, AFullDiskIsForeseenAndTheRollbackSaveFails) {
  WriteSignedVersion(root(), 3);
  WriteFileOrDie(JoinPath(root(), "versions/3/resources/app.asar"), "damaged");
  const std::string before = StateFileBytes({3, 2, 0, 0, 3, 0});
  WriteFileOrDie(JoinPath(root(), "state.txt"), before);
  std::string doubt;
  EXPECT_TRUE(StateSaveCanSucceed(root(), true, &doubt));
  EXPECT_EQ(doubt, "") << "a disk with room raises no doubt";
  {
    FaultInjector faults;
    faults.FailAll(FaultCall::kFileSystemRoom);
    RefusalListener refusals;
    EXPECT_FALSE(StateSaveCanSucceed(root(), true, &doubt));
    ASSERT_FALSE(refusals.reasons().empty());
    EXPECT_NE(refusals.reasons().front().find("is full"), std::string::npos)
        << refusals.reasons().front();
  }
  // What a full disk does to the save: its writes fail, and the state stays as it was.
  FaultInjector faults;
  faults.FailAll(FaultCall::kWrite);
  faults.FailAll(FaultCall::kCopy);
  EXPECT_FALSE(RunBootstrap(root(), false));
  EXPECT_EQ(ReadFileOrDie(JoinPath(root(), "state.txt")), before);
}

}  // namespace
}  // namespace vornix::testing
