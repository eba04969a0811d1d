// The doctor's decision against the real bootstrap's exit code on the same install trees: what
// the doctor says the bootstrap would do is what it does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/executable.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/small_file_system.h"
#include "support/special_files.h"
#include "sync/object_name.h"

namespace vornix::testing {
namespace {

const std::string kTestKeyBlob = E2ePublicKeyBlobPath();

std::string DoctorPath() {
  return JoinPath(BinDir(), std::string("vornix-doctor") + platform::ExecutableSuffix());
}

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
  uint64_t launched = 0;       // when set, the version whose launcher both must name and start
  const char* says = nullptr;  // when set, words the doctor's report must hold
  std::optional<StateRecord> left{};  // when set, the state.txt the bootstrap must leave
};

// The case's name in a failure message, not its bytes.
void PrintTo(const AgreementCase& agreement_case, std::ostream* out) {
  *out << agreement_case.name;
}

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
  // starts a program whatever its permission bits (Windows), the version is signed with a
  // launcher that is no program image instead.
  void CannotStart(uint64_t sequence) {
    const std::string launcher = JoinPath(VersionDir(sequence), "launcher.exe");
    std::error_code error;
    std::filesystem::permissions(launcher, std::filesystem::perms(0644), error);
    ASSERT_FALSE(error) << launcher << ": " << error.message();
    if (platform::CanExecute(launcher, VersionDir(sequence))) {
      SetLauncher(sequence, "not a program image\r\n");
      ASSERT_FALSE(platform::CanExecute(launcher, VersionDir(sequence))) << launcher;
    }
  }

  // A launcher that is executable by its mode but holds these bytes; for a version above 1 the
  // version is signed with them, so that only the kernel can refuse it.
  void SetLauncher(uint64_t sequence, const std::string& content) {
    if (sequence == 1) {
      WriteFileOrDie(JoinPath(VersionDir(1), "launcher.exe"), content);
    } else {
      VersionFiles files = RequiredVersionFiles(sequence);
      files["launcher.exe"] = content;
      SignedVersionOptions options;
      options.private_key_path = E2ePrivateKeyPath();
      WriteSignedVersion(root(), sequence, files, options);
    }
    const std::string launcher = JoinPath(VersionDir(sequence), "launcher.exe");
    std::error_code error;
    std::filesystem::permissions(launcher, std::filesystem::perms(0755), error);
    ASSERT_FALSE(error) << launcher << ": " << error.message();
  }

  // Version 2 is current and damaged, version 1 its verified previous one.
  void NeedRollBack() {
    AddVersion(2, "signal");
    Damage(2);
    WriteState(Record(2, 1, 0, 0, 2, 0));
  }

  // A directory where a save puts a file.
  void Block(const char* name) {
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directory(JoinPath(root(), name), error)) << name;
  }

  // The install moves onto a file system just large enough for it, which is then filled to the
  // last byte but leave_bytes.
  void FillInstallRoot(uint64_t leave_bytes = 0) {
    std::string why;
    if (!MountSmallFileSystem(root(), TreeBytes(root()) + (1u << 20), 4096, why)) {
      GTEST_SKIP() << why;
    }
    mounted_.push_back(root());
    FillBytes(root(), leave_bytes);
  }

  // The object directory's file system keeps its lock file, made before the inodes ran out, but
  // has none left for a launch event.
  void RuntimeDirectoryWithoutInodes() {
    const char* variable = getenv("XDG_RUNTIME_DIR");
    if (variable == nullptr) {
      GTEST_SKIP() << "this system keeps named objects in no directory (Windows); the fault seam "
                      "stands in for it";
    }
    const std::string runtime = variable;
    std::string why;
    if (!MountSmallFileSystem(runtime, 1u << 20, 64, why)) GTEST_SKIP() << why;
    mounted_.push_back(runtime);
    platform::NamedMutex lock;
    ASSERT_TRUE(lock.Open(ObjectName("state", std::filesystem::canonical(root()).string())));
    FillInodes(JoinPath(runtime, "vornix"));
  }

  void TearDown() override {
    InstallFixture::TearDown();
    for (const std::string& directory : mounted_) UnmountSmallFileSystem(directory);
  }

 private:
  std::vector<std::string> mounted_;
};

// The test launcher with its ELF machine field changed to one this system does not run.
std::string ForeignElf() {
  std::string program = ReadFileOrDie(JoinPath(BinDir(), "test-launcher"));
  const uint16_t own = static_cast<uint8_t>(program[18]) | static_cast<uint8_t>(program[19]) << 8;
  const uint16_t other = own == 183 ? 62 : 183;  // AArch64, else x86-64
  program[18] = static_cast<char>(other & 0xff);
  program[19] = static_cast<char>(other >> 8);
  return program;
}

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
    {"launcher_cannot_start_second_attempt_previous_rejected",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.AddVersion(3, "signal");
       t.CannotStart(3);
       t.Damage(2);
       t.WriteState(Record(3, 2, 0, 0, 3, 0));
     },
     1, 0, "The previous version 2 fails verification", Record(3, 2, 0, 0, 3, 0)},
    {"launcher_cannot_start_nor_the_previous_one",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.AddVersion(3, "signal");
       t.CannotStart(3);
       t.CannotStart(2);
       t.WriteState(Record(3, 2, 0, 0, 3, 0));
     },
     1, 0, "cannot be started either", Record(2, 0, 0, 3, 3, 0)},
    // The saves a recovery or a rollback must make, foreseen without writing.
    {"state_txt_is_a_directory", [](DoctorAgreementTest& t) { t.Block("state.txt"); }, 1},
    {"recovery_beside_a_state_bak_directory", [](DoctorAgreementTest& t) { t.Block("state.bak"); },
     0, 1},
    {"recovery_beside_a_state_new_directory", [](DoctorAgreementTest& t) { t.Block("state.new"); },
     1},
    {"rollback_onto_a_state_bak_directory",
     [](DoctorAgreementTest& t) {
       t.NeedRollBack();
       t.Block("state.bak");
     },
     1},
    {"rollback_beside_a_state_bak_new_directory",
     [](DoctorAgreementTest& t) {
       t.NeedRollBack();
       t.Block("state.bak.new");
     },
     1},
    {"rollback_beside_a_state_new_directory",
     [](DoctorAgreementTest& t) {
       t.NeedRollBack();
       t.Block("state.new");
     },
     1},
    {"second_attempt_rollback_save_fails",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.AddVersion(3, "signal");
       t.CannotStart(3);
       t.WriteState(Record(3, 2, 0, 0, 3, 0));
       t.Block("state.bak.new");
     },
     1},
    // Launchers that pass the executable check but that the kernel will not run.
    {"launcher_neither_script_nor_elf",
     [](DoctorAgreementTest& t) { t.SetLauncher(1, "just some text\n"); }, 1},
    {"launcher_script_with_windows_line_ends",
     [](DoctorAgreementTest& t) { t.SetLauncher(1, "#!/bin/sh\r\nexit 0\r\n"); }, 1},
    {"launcher_script_with_a_missing_interpreter",
     [](DoctorAgreementTest& t) { t.SetLauncher(1, "#!/nonexistent/sh\nexit 0\n"); }, 1},
    {"launcher_is_a_directory",
     [](DoctorAgreementTest& t) {
       const std::string launcher = JoinPath(t.VersionDir(1), "launcher.exe");
       ASSERT_TRUE(std::filesystem::remove(launcher));
       ASSERT_TRUE(std::filesystem::create_directory(launcher));
     },
     1},
    {"launcher_script_with_no_interpreter",
     [](DoctorAgreementTest& t) { t.SetLauncher(1, "#!\nexit 0\n"); }, 1},
    {"launcher_for_another_machine",
     [](DoctorAgreementTest& t) {
       // Launchers only Linux can start; Windows starts PE images alone.
       if (platform::PathSeparator() != '/') GTEST_SKIP() << "an ELF program is a Linux form";
       t.SetLauncher(1, ForeignElf());
     },
     1},
    {"launcher_script_that_runs",
     [](DoctorAgreementTest& t) {
       if (platform::PathSeparator() != '/') GTEST_SKIP() << "a #! script is a Linux form";
       t.SetLauncher(1, "#!/bin/sh\n");
     },
     0},
    {"current_launcher_not_runnable_rolls_back",
     [](DoctorAgreementTest& t) {
       t.SetLauncher(2, "#!/bin/sh\r\nexit 0\r\n");
       t.WriteState(Record(2, 1, 0, 0, 2, 0));
     },
     0, 1},
    // The machine's own limits: a full disk, and a runtime directory without inodes.
    {"install_root_full_rollback",
     [](DoctorAgreementTest& t) {
       t.NeedRollBack();
       t.FillInstallRoot();
     },
     1, 0, "is full", Record(2, 1, 0, 0, 2, 0)},
    {"install_root_full_recovery", [](DoctorAgreementTest& t) { t.FillInstallRoot(); }, 1, 0,
     "is full"},
    // Room for one state file: without a state.bak the rollback's copy and state.new both need
    // it; beside one, the copy frees the old backup's room first, which this file system gives
    // back at once and the doctor cannot count on.
    {"install_root_one_page_left_no_backup",
     [](DoctorAgreementTest& t) {
       t.NeedRollBack();
       t.FillInstallRoot(4096);
     },
     1, 0, "is full", Record(2, 1, 0, 0, 2, 0)},
    {"install_root_one_page_left_beside_a_backup",
     [](DoctorAgreementTest& t) {
       t.NeedRollBack();
       WriteFileOrDie(t.BackupPath(), ReadFileOrDie(t.StatePath()));
       t.FillInstallRoot(4096);
     },
     0, 1, "should succeed, but cannot be foreseen for sure", Record(1, 0, 0, 2, 2, 0)},
    // Every failed hand-off is met alike: the good version 2 is marked bad on the way to 1.
    {"runtime_directory_without_inodes",
     [](DoctorAgreementTest& t) {
       t.AddVersion(2, "signal");
       t.WriteState(Record(2, 1, 0, 0, 2, 0));
       t.RuntimeDirectoryWithoutInodes();
     },
     1, 0, "The machine, not the version, is at fault: free inodes", Record(1, 0, 0, 2, 2, 0)},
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
  const CapturedResult doctor =
      RunCapturingOutput({DoctorPath(), "--public-key", kTestKeyBlob, root()});
  const int bootstrap = RunBootstrap();
  EXPECT_EQ(bootstrap, GetParam().exit_code) << "the case does not end as it was meant to";
  EXPECT_EQ(doctor.exit_code, bootstrap) << doctor.output;
  if (const char* says = GetParam().says; says != nullptr) {
    EXPECT_NE(doctor.output.find(says), std::string::npos) << doctor.output;
  }
  if (const std::optional<StateRecord>& left = GetParam().left; left) {
    EXPECT_EQ(ReadState(StatePath()), *left);
  }
  if (const uint64_t launched = GetParam().launched; launched != 0) {
    EXPECT_NE(doctor.output.find("hand off to version " + DecimalU64(launched) + " "),
              std::string::npos)
        << doctor.output;
    EXPECT_TRUE(WaitForLaunches(launched, 1)) << "the bootstrap did not start version " << launched;
  }
}

// The bootstrap's command-line rule, as the doctor foresees it for the same arguments: the texts
// a browser or a shortcut makes of the link end the bootstrap with exit 1 at once.
class DoctorCommandLineTest : public DoctorAgreementTest {};

TEST_F(DoctorCommandLineTest, ForeseesTheEndingOfEachCommandLine) {
  const std::vector<std::string> cases[] = {
      {},
      {"--resume"},
      {"vornixgame://resume"},
      {"vornixgame://resume/"},
      {"VORNIXGAME://resume"},
      {"--resume "},
      {""},
      {"--resume", "vornixgame://resume"},
  };
  size_t handed_off = 0;
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.empty() ? std::string("no argument") : "\"" + arguments[0] + "\"");
    std::vector<std::string> argv = {DoctorPath(), "--public-key", kTestKeyBlob, root(), "--"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CapturedResult doctor = RunCapturingOutput(argv);
    const int bootstrap = RunBootstrap(arguments);
    EXPECT_EQ(doctor.exit_code, bootstrap) << doctor.output;
    if (bootstrap == 0) {
      ++handed_off;
      EXPECT_TRUE(WaitForLaunches(1, handed_off));
    }
  }
  EXPECT_EQ(handed_off, 3u);
}

// The install root this user cannot write: on a fresh install the recovery's save fails, and so
// does a rollback's.
class DoctorReadOnlyRootTest : public DoctorAgreementTest {};

TEST_F(DoctorReadOnlyRootTest, ForeseesTheFailedSaves) {
  if (!testing::ReadOnlyDirectoriesRefuseWrites()) {
    GTEST_SKIP() << "root may write every directory (scripts/journey.sh checks this as another "
                    "user), and a Windows directory's read-only attribute keeps nobody out";
  }
  const std::function<void(DoctorReadOnlyRootTest&)> setups[] = {
      [](DoctorReadOnlyRootTest&) {},
      [](DoctorReadOnlyRootTest& t) { t.NeedRollBack(); },
  };
  for (const auto& setup : setups) {
    setup(*this);
    std::filesystem::permissions(root(), std::filesystem::perms(0555));
    const CapturedResult doctor =
        RunCapturingOutput({DoctorPath(), "--public-key", kTestKeyBlob, root()});
    const int bootstrap = RunBootstrap();
    std::filesystem::permissions(root(), std::filesystem::perms(0755));
    EXPECT_EQ(bootstrap, 1);
    EXPECT_EQ(doctor.exit_code, 1) << doctor.output;
    EXPECT_NE(doctor.output.find("cannot create or rename files there"), std::string::npos)
        << doctor.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Installs, DoctorAgreementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AgreementCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vornix::testing
