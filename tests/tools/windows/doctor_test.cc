// The doctor on Windows trees of their own, against the real bootstrap image: the forms a Windows
// support person meets (the bootstrap's .exe and its RCDATA key, the named mutex, the command line
// that CreateProcessW gets) and the Windows ways an install breaks.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "fs/path.h"
#include "platform/unique_handle.h"
#include "platform/windows/wide.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/lock_holder.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/signing.h"
#include "sync/object_name.h"
#include "sync/state_lock.h"

namespace vornix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

StateRecord Record(uint64_t current, uint64_t previous, uint64_t highest) {
  return StateRecord{current, previous, 0, 0, highest, 0};
}

// Another process's handle on a file, with the share mode it grants everyone else.
class HeldOpen {
 public:
  HeldOpen(const std::string& path, DWORD share) {
    std::wstring wide;
    EXPECT_TRUE(platform::WidenWtf8(path, wide));
    handle_ = platform::UniqueFileHandle(CreateFileW(
        wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(handle_.valid()) << path << ": " << GetLastError();
  }

 private:
  platform::UniqueFileHandle handle_;
};

class WindowsDoctorTest : public InstallFixture {
 protected:
  std::string Doctor() const { return JoinPath(BinDir(), "vornix-doctor.exe"); }

  CapturedResult RunDoctor(std::vector<std::string> args = {},
                           const CaptureOptions& options = {}) const {
    args.insert(args.begin(), {Doctor(), "--public-key", E2ePublicKeyBlobPath()});
    return RunCapturingOutput(args, options);
  }
  CapturedResult Run(std::vector<std::string> args = {}) const {
    args.push_back(root());
    return RunDoctor(args);
  }
  json RunJson() const {
    const CapturedResult result = Run({"--json"});
    json document = json::parse(result.output, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(document.is_discarded()) << result.output;
    return document;
  }
  std::string Launcher(uint64_t sequence) const {
    return JoinPath(VersionDir(sequence), "launcher.exe");
  }
};

TEST_F(WindowsDoctorTest, SpeaksInWindowsForms) {
  const CapturedResult text = Run();
  EXPECT_EQ(text.exit_code, 0) << text.output;
  const std::string fingerprint = FileKeyFingerprint(E2ePublicKeyBlobPath());
  EXPECT_NE(text.output.find("The bootstrap " + BootstrapPath() + " trusts the key " + fingerprint +
                             ", the same key."),
            std::string::npos)
      << text.output;
  // No object directory and no lock file: the lock is the kernel's mutex.
  EXPECT_EQ(text.output.find("Object directory"), std::string::npos) << text.output;
  EXPECT_EQ(text.output.find("lock file"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("State lock: Local\\VornixMicroClient-state-"), std::string::npos);
  EXPECT_NE(text.output.find(" (named mutex)\n"), std::string::npos) << text.output;
  // The command line as CreateProcessW receives it: nothing inside the quotes is escaped.
  const std::string command_line = "\"" + Launcher(1) + "\"";
  EXPECT_NE(text.output.find("  Command line: " + command_line + "\n"), std::string::npos)
      << text.output;
  EXPECT_NE(
      text.output.find("  With --resume or vornixgame://resume: " + command_line + " --resume\n"),
      std::string::npos)
      << text.output;

  const json report = RunJson();
  EXPECT_EQ(report["install_root"], root());
  EXPECT_EQ(report["bootstrap_key"]["path"], BootstrapPath());
  EXPECT_EQ(report["bootstrap_key"]["fingerprint"], fingerprint);
  EXPECT_EQ(report["state_lock"]["kind"], "named_mutex");
  EXPECT_TRUE(report["state_lock"]["object_directory"].is_null());
  EXPECT_TRUE(report["state_lock"]["path"].is_null());
  EXPECT_EQ(report["state_lock"]["status"], "taken");
  const json& launch = report["decision"]["first_launch"];
  EXPECT_EQ(launch["command_line"], command_line);
  EXPECT_EQ(launch["resume_command_line"], command_line + " --resume");
  EXPECT_EQ(launch["resume_argv"], json::array({Launcher(1), "--resume"}));
}

// Adds an entry to the path's DACL that lets every user write it (and, for a directory, create
// names in it), as an administrator's icacls /grant Everyone:W would.
bool GrantEveryoneWrite(const std::string& path) {
  std::wstring wide;
  if (!platform::WidenWtf8(path, wide)) return false;
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old_dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t everyone[] = L"EVERYONE";
  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions = FILE_GENERIC_WRITE;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  BuildTrusteeWithNameW(&access.Trustee, everyone);
  PACL new_dacl = nullptr;
  bool set = SetEntriesInAclW(1, &access, old_dacl, &new_dacl) == ERROR_SUCCESS &&
             SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, new_dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(new_dacl);
  LocalFree(descriptor);
  return set;
}

// The doctor named nobody on Windows, whatever the access lists said: it now reads the owner and
// the DACL of every path it checks.
TEST_F(WindowsDoctorTest, NamesWhoTheAccessListsLetChangeTheInstall) {
  AddVersion(2, "signal");
  WriteState(Record(2, 1, 2));
  EXPECT_EQ(RunJson()["shared_writers"], json::array());
  const std::string file = JoinPath(VersionDir(2), "updater.exe");
  for (const std::string& path : {root(), file}) {
    ASSERT_TRUE(GrantEveryoneWrite(path)) << path << ": " << GetLastError();
  }
  const json report = RunJson();
  EXPECT_EQ(report["shared_writers"], json::array({{{"path", root()}, {"writers", {"every user"}}},
                                                   {{"path", file}, {"writers", {"every user"}}}}));
  EXPECT_NE(Run().output.find("Warning: " + root() + " can be changed by every user"),
            std::string::npos);
}

// The key is the image's RCDATA resource 101, named by its fingerprint only when the bootstrap
// would take it: exactly one 283-byte RSA-2048 public key blob.
TEST_F(WindowsDoctorTest, ReadsTheBootstrapsKeyFromItsResource) {
  const struct {
    const char* image;  // a program of the build, or text when it names no file there
    const char* reason;
  } cases[] = {
      {"key-table-missing.exe", ": has no RCDATA resource 101"},
      {"key-table-282-bytes.exe",
       ": its RCDATA resource 101 is 282 bytes, an RSA-2048 public key blob is 283"},
      {"key-table-private-magic.exe", ": no RSA-2048 public key blob found in it"},
      {"", ": not a program image that can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    fs::remove(BootstrapPath());
    WriteFileOrDie(BootstrapPath(), *c.image == '\0' ? std::string("not a program\r\n")
                                                     : ReadFileOrDie(JoinPath(BinDir(), c.image)));
    const json report = RunJson();
    EXPECT_TRUE(report["bootstrap_key"]["fingerprint"].is_null());
    EXPECT_EQ(report["bootstrap_key"]["reasons"][0], BootstrapPath() + c.reason);
  }
  fs::remove(BootstrapPath());
  EXPECT_EQ(RunJson()["bootstrap_key"]["reasons"][0], BootstrapPath() + ": missing");
}

// Run with no root, the doctor takes the directory it lies in when the bootstrap is there; a root
// it is given is taken as the bootstrap would report it. Both in a directory whose name is outside
// any ANSI code page, so that only the wide command line and the module path carry it whole.
TEST_F(WindowsDoctorTest, FindsTheRootAsTheBootstrapDoes) {
  const std::string directory = JoinPath(root(),
                                         "\xc3\x9c"
                                         "ber-\xe6\xbc\xa2\xe5\xad\x97");
  std::wstring wide;
  ASSERT_TRUE(platform::WidenWtf8(directory, wide));
  ASSERT_TRUE(fs::create_directory(fs::path(wide)));
  const std::string copy = JoinPath(directory, "vornix-doctor.exe");
  fs::copy_file(fs::path(Doctor()), fs::path(wide + L"\\vornix-doctor.exe"));
  fs::copy_file(fs::path(BootstrapPath()), fs::path(wide + L"\\vornix-bootstrap.exe"));
  const std::vector<std::vector<std::string>> command_lines = {
      {copy, "--json"},
      {Doctor(), "--json", directory + "/"},
  };
  for (const auto& command_line : command_lines) {
    SCOPED_TRACE(command_line.back());
    const CapturedResult result = RunCapturingOutput(command_line);
    const json report = json::parse(result.output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << result.output;
    EXPECT_EQ(report["install_root"], directory);
    EXPECT_EQ(report["state_lock"]["name"], ObjectName("state", directory));
  }
}

// A launcher or updater holding the mutex: the doctor names it, and the bootstrap, which waits
// 5 s for it, exits 1 as the doctor says.
TEST_F(WindowsDoctorTest, AHeldMutexMeansExitOne) {
  testing::LockHolder holder(root());
  ASSERT_TRUE(holder.WaitUntilHeld()) << "the child never took the lock";

  const CapturedResult text = Run();
  const json report = RunJson();
  const int bootstrap = RunBootstrap();
  holder.Release();
  EXPECT_EQ(holder.Reap().exit_code, 0);

  EXPECT_EQ(bootstrap, 1);
  EXPECT_EQ(text.exit_code, bootstrap) << text.output;
  EXPECT_NE(text.output.find("Another process holds it"), std::string::npos) << text.output;
  EXPECT_EQ(report["state_lock"]["status"], "held_by_another_process");
  EXPECT_EQ(report["decision"]["exit_code"], 1);
}

class WindowsBrokenTreeTest;

struct BrokenTree {
  const char* name;
  std::function<void(WindowsBrokenTreeTest&)> setup;
  const char* plan;
  const char* reason;  // what the report's first reason for it must hold
};

class WindowsBrokenTreeTest : public WindowsDoctorTest,
                              public ::testing::WithParamInterface<BrokenTree> {
 public:
  using InstallFixture::AddVersion;
  using InstallFixture::Damage;
  using InstallFixture::StatePath;
  using InstallFixture::VersionDir;
  using InstallFixture::WriteState;
  using WindowsDoctorTest::Launcher;
  std::optional<HeldOpen> held;
};

const BrokenTree kBrokenTrees[] = {
    {"launcher_is_not_an_image",
     [](WindowsBrokenTreeTest& t) { WriteFileOrDie(t.Launcher(1), "@echo off\r\nexit 0\r\n"); },
     "launch_current", "launcher.exe: not a program image this user can start"},
    {"launcher_is_a_directory",
     [](WindowsBrokenTreeTest& t) {
       fs::remove(t.Launcher(1));
       fs::create_directory(t.Launcher(1));
     },
     "launch_current", "launcher.exe: not a regular file"},
    // A rollback must replace state.txt, which a process that does not share delete keeps in
    // place; reading it is still allowed.
    {"state_txt_held_without_share_delete",
     [](WindowsBrokenTreeTest& t) {
       t.AddVersion(2, "signal");
       t.Damage(2);
       t.WriteState(Record(2, 1, 2));
       t.held.emplace(t.StatePath(), FILE_SHARE_READ);
     },
     "save_fails", "state.txt: held open by another process that keeps it from being replaced"},
    // Not even readable: the recovery would have to replace it.
    {"state_txt_held_without_sharing",
     [](WindowsBrokenTreeTest& t) {
       t.WriteState(Record(1, 0, 1));
       t.held.emplace(t.StatePath(), 0);
     },
     "save_fails", "state.txt: held open by another process that keeps it from being replaced"},
};

// What the doctor says the bootstrap does, and why, is what the real image does.
TEST_P(WindowsBrokenTreeTest, NamesTheFaultAndForeseesTheExitCode) {
  GetParam().setup(*this);
  if (HasFatalFailure()) return;
  const CapturedResult text = Run();
  const json report = RunJson();
  const int bootstrap = RunBootstrap();
  EXPECT_EQ(bootstrap, 1) << "the case does not end as it was meant to";
  EXPECT_EQ(text.exit_code, bootstrap) << text.output;
  EXPECT_NE(text.output.find(GetParam().reason), std::string::npos) << text.output;
  EXPECT_EQ(report["decision"]["plan"], GetParam().plan);
  held.reset();
}

INSTANTIATE_TEST_SUITE_P(Trees, WindowsBrokenTreeTest, ::testing::ValuesIn(kBrokenTrees),
                         [](const ::testing::TestParamInfo<BrokenTree>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vornix::testing
