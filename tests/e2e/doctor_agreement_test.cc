// The doctor's decision against the real bootstrap's exit code on the same install trees: what
// the doctor says the bootstrap would do is what it does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fs/path.h"
#include "platform/executable.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "support/captured_program.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"

namespace vornix::testing {
namespace {

const std::string kTestKeyBlob = std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.blob";

StateRecord Record(uint64_t current, uint64_t previous, uint64_t pending, uint64_t bad,
                   uint64_t highest, uint32_t attempts) {
  return StateRecord{current, previous, pending, bad, highest, attempts};
}

class DoctorAgreementTest;

// Every launcher here either signals or cannot be started at all: the doctor never starts a
// launcher, so one that fails while it runs is beyond what it can foresee.
struct AgreementCase {
  const char* name;
  std::function<void(DoctorAgreementTest&)> setup;
  int exit_code;
};

class DoctorAgreementTest : public InstallFixture,
                            public ::testing::WithParamInterface<AgreementCase> {
 public:
  using InstallFixture::AddVersion;
  using InstallFixture::BackupPath;
  using InstallFixture::Damage;
  using InstallFixture::StatePath;
  using InstallFixture::VersionDir;
  using InstallFixture::WriteState;

  // The signed launcher stays as it is, only without the right to run it. Where the system
  // starts a program whatever its permission bits (Windows), no launcher can both verify and
  // fail to start, and the row is skipped.
  void CannotStart(uint64_t sequence) {
    const std::string launcher = JoinPath(VersionDir(sequence), "launcher.exe");
    std::error_code error;
    std::filesystem::permissions(launcher, std::filesystem::perms(0644), error);
    ASSERT_FALSE(error) << launcher << ": " << error.message();
    if (platform::CanExecute(launcher)) {
      GTEST_SKIP() << "permission bits do not keep a program from starting on this system";
    }
  }
};

const AgreementCase kCases[] = {
    {"fresh_install", [](DoctorAgreementTest&) {}, 0},
    {"current_signals",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.WriteState(Record(2, 1, 0, 0, 2, 0));
     },
     0},
    {"current_ends_with_zero",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "exit 0");
       t.WriteState(Record(2, 0, 0, 0, 2, 0));
     },
     0},
    {"state_not_recovered",
     [](DoctorAgreementTest& t) {
       WriteFileOrDie(t.StatePath(), "VORNIX-STATE-1\ngarbage\n");
       ASSERT_TRUE(std::filesystem::remove(JoinPath(t.VersionDir(1), "updater.exe")));
     },
     1},
    {"recovered_from_the_backup",
     [](DoctorAgreementTest& t) {
       t.AddVersion(3, "signal");
       std::string file;
       ASSERT_TRUE(FormatStateFile(Record(3, 1, 0, 0, 3, 0), file));
       WriteFileOrDie(t.BackupPath(), file);
       WriteFileOrDie(t.StatePath(), "damaged");
     },
     0},
    {"current_rejected_no_previous",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.Damage(2);
       t.WriteState(Record(2, 0, 0, 1, 2, 0));
     },
     1},
    {"current_and_previous_rejected",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.AddVersion(3, "signal");
       t.Damage(2);
       t.Damage(3);
       t.WriteState(Record(3, 2, 0, 0, 3, 1));
     },
     1},
    {"rolls_back_to_previous",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.AddVersion(3, "signal");
       t.Damage(3);
       t.WriteState(Record(3, 2, 3, 1, 3, 2));
     },
     0},
    {"launcher_cannot_start_second_attempt_starts_previous",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.AddVersion(3, "signal");
       t.CannotStart(3);
       t.WriteState(Record(3, 2, 0, 0, 3, 0));
     },
     0},
    {"launcher_cannot_start_no_previous",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.CannotStart(2);
       t.WriteState(Record(2, 0, 0, 0, 2, 0));
     },
     1},
    {"rolled_back_launcher_cannot_start",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.AddVersion(3, "signal");
       t.Damage(3);
       t.CannotStart(2);
       t.WriteState(Record(3, 2, 0, 0, 3, 0));
     },
     1},
    {"object_directory_refused",
     [](DoctorAgreementTest&) {
       std::string directory;
       if (!platform::ObjectDirectory(directory)) {
         GTEST_SKIP() << "this system keeps named objects in no directory (Windows)";
       }
       const std::string objects = std::string(getenv("XDG_RUNTIME_DIR")) + "/vornix";
       std::error_code error;
       std::filesystem::permissions(objects, std::filesystem::perms(0755), error);
       ASSERT_FALSE(error) << objects << ": " << error.message();
     },
     1},
};

TEST_P(DoctorAgreementTest, DoctorForeseesTheBootstrapsExitCode) {
  GetParam().setup(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  const CapturedResult doctor = RunCapturingOutput(
      {JoinPath(BinDir(), std::string("vornix-doctor") + platform::ExecutableSuffix()),
       "--public-key", kTestKeyBlob, root()});
  const int bootstrap = RunBootstrap();
  EXPECT_EQ(bootstrap, GetParam().exit_code) << "the case does not end as it was meant to";
  EXPECT_EQ(doctor.exit_code, bootstrap) << doctor.output;
}

INSTANTIATE_TEST_SUITE_P(Installs, DoctorAgreementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AgreementCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vornix::testing
