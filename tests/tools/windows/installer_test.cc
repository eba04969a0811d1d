// The players' installer under Wine: a silent per-user install, the vornixgame: handler's command
// run as the shell runs it, and a silent uninstall that takes the programs, the shortcut and the
// registrations away again.
#include <gtest/gtest.h>
// msi.h and shlobj.h need windows.h first.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide.h"
#include "support/document_links.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "vornix/client.h"

namespace vornix {
namespace {

namespace fs = std::filesystem;

constexpr int kMsiexecTimeoutMs = 120000;

// The word count bit of a package that installs without elevated rights.
constexpr int kNoElevation = 8;
const wchar_t kHandlerKey[] = L"Software\\Classes\\vornixgame";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring ShellFolder(int folder) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
  return path;
}

// A string value under HKEY_CURRENT_USER, or nothing when the key or the value is missing.
std::optional<std::wstring> UserValue(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY handle;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// The subkeys of HKCU's uninstall key that name the given install location.
std::vector<std::wstring> UninstallEntriesFor(const std::wstring& location) {
  std::vector<std::wstring> entries;
  HKEY handle;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return entries;
  }
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = ARRAYSIZE(name);
    if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    const std::wstring key = std::wstring(kUninstallKey) + L"\\" + name;
    if (UserValue(key, L"InstallLocation") == location) entries.push_back(key);
  }
  RegCloseKey(handle);
  return entries;
}

// The product code an uninstall entry is named by: the last part of its key.
std::wstring ProductOfEntry(const std::wstring& key) { return key.substr(key.rfind(L'\\') + 1); }

int Msiexec(const char* action, const std::string& msi) {
  const std::string system = platform::NarrowToWtf8(ShellFolder(CSIDL_SYSTEM));
  return testing::RunProgram({system + "\\msiexec.exe", action, msi, "/qn"}, kMsiexecTimeoutMs)
      .exit_code;
}

// A registered command line started as it stands (no application name, so the system splits it
// and finds the program as the shell would); its exit code.
DWORD RunCommandLine(std::wstring command) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return 1;
  }
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, kMsiexecTimeoutMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the command did not end in time";
    TerminateProcess(process.hProcess, 1);
  } else {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// What the shell does with a link: the registered command line with %1 replaced by the link.
DWORD RunAsTheShell(std::wstring command, const std::wstring& link) {
  const size_t at = command.find(L"%1");
  if (at == std::wstring::npos) {
    ADD_FAILURE() << "no %1 in the command";
    return 1;
  }
  command.replace(at, 2, link);
  return RunCommandLine(command);
}

// The package's word count says whether installing it needs elevated rights (bit 3 clear) or not.
int PackageWordCount(const std::string& msi) {
  std::wstring path;
  platform::WidenWtf8(msi, path);
  MSIHANDLE summary = 0;
  if (MsiGetSummaryInformationW(0, path.c_str(), 0, &summary) != ERROR_SUCCESS) return -1;
  UINT type = 0;
  INT value = -1;
  FILETIME time = {};
  DWORD size = 0;
  if (MsiSummaryInfoGetPropertyW(summary, PIDSI_WORDCOUNT, &type, &value, &time, nullptr, &size) !=
      ERROR_SUCCESS) {
    value = -1;
  }
  MsiCloseHandle(summary);
  return value;
}

// msiexec reads an argument that starts with a slash as an option: the package gets its drive.
std::string DosPath(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

fs::path InstallRoot() {
  return fs::path(ShellFolder(CSIDL_LOCAL_APPDATA)) / L"Programs" / L"Vornix";
}

// The tests install into the one per-user place: CTest may run them at once, so each holds this
// mutex while it does.
class InstallerTurn {
 public:
  InstallerTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\vornix-installer-test")) {
    if (mutex_ != nullptr)
      held_ = WaitForSingleObject(mutex_, kMsiexecTimeoutMs * 2) != WAIT_TIMEOUT;
  }
  ~InstallerTurn() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  InstallerTurn(const InstallerTurn&) = delete;
  InstallerTurn& operator=(const InstallerTurn&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

// A run stopped half-way leaves an install behind; each test starts from none.
void UninstallEverything(const std::vector<std::string>& packages) {
  for (const std::string& msi : packages) Msiexec("/x", msi);
  fs::remove_all(InstallRoot());
}

TEST(InstallerTest, InstallsPerUserRegistersTheLinkHandlerAndUninstallsSilently) {
  if (std::string(VORNIX_TEST_INSTALLER).empty()) {
    GTEST_SKIP() << "wixl was missing when this build was configured (Debian package wixl)";
  }
  const InstallerTurn turn;
  ASSERT_TRUE(turn.held());
  const std::string msi = DosPath(VORNIX_TEST_INSTALLER);
  const fs::path root = InstallRoot();
  const fs::path shortcut = fs::path(ShellFolder(CSIDL_PROGRAMS)) / L"Vornix.lnk";
  ASSERT_FALSE(root.parent_path().parent_path().empty());
  UninstallEverything({msi, DosPath(VORNIX_TEST_INSTALLER_REBUILD)});

  const int word_count = PackageWordCount(msi);
  ASSERT_GE(word_count, 0);
  EXPECT_NE(word_count & kNoElevation, 0) << "the package asks for administrator rights";
  ASSERT_EQ(Msiexec("/i", msi), 0);
  for (const char* file :
       {"vornix-bootstrap.exe", "vornix-doctor.exe", "vornix-ready.exe", "vornix-state.exe",
        "vornix-trust.exe", "vornix_client.dll", "doc/LICENSE", "doc/README.md",
        "doc/docs/install.md", "versions/1/launcher.exe", "versions/1/vornix.tarnwick.exe",
        "versions/1/updater.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(root / fs::path(file))) << file;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_NE(entry.path().extension(), L".desktop") << entry.path().string();
  }
  EXPECT_FALSE(fs::exists(root / L"vornix-publish.exe"));
  // The documents the player gets have no dead link.
  EXPECT_EQ(testing::DeadDocumentLinks(platform::NarrowToWtf8((root / L"doc").wstring())),
            std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(shortcut)) << shortcut.string();

  const std::wstring bootstrap = root.wstring() + L"\\vornix-bootstrap.exe";
  EXPECT_TRUE(UserValue(kHandlerKey, nullptr).value_or(L"").size() > 0);
  EXPECT_EQ(UserValue(kHandlerKey, L"URL Protocol"), std::wstring());
  const std::wstring command_key = std::wstring(kHandlerKey) + L"\\shell\\open\\command";
  const std::optional<std::wstring> command = UserValue(command_key, nullptr);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(*command, L"\"" + bootstrap + L"\" \"%1\"");
  // Nothing of it is the machine's: that would need an administrator.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHandlerKey));
  const std::vector<std::wstring> entries = UninstallEntriesFor(root.wstring() + L"\\");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(UserValue(entries[0], L"DisplayName"), L"Vornix");
  EXPECT_EQ(UserValue(entries[0], L"UninstallString").value_or(L"").rfind(L"MsiExec.exe /X{", 0),
            0u);

  // The per-user handler is not in Wine's HKEY_CLASSES_ROOT, so `start vornixgame://resume`
  // cannot reach it (docs/install.md says so): its command is run here as the shell runs it.
  EXPECT_EQ(RunAsTheShell(*command, L"vornixgame://resume"), 0u);
  const std::string record = testing::ReadFileOrDie(
      platform::NarrowToWtf8((root / L"versions" / L"1" / L"launcher-record.txt").wstring()));
  EXPECT_NE(record.find("\nargv.1=--resume\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("\nargv.2="), std::string::npos) << record;
  EXPECT_TRUE(fs::exists(root / L"state.txt"));
  // Launchers and updaters load the players' copy of the client library by its full path.
  if (HMODULE library = LoadLibraryW((root / L"vornix_client.dll").c_str()); library != nullptr) {
    using ReadState = vornix_status (*)(const char*, uint32_t, vornix_state*);
    const auto read_state = reinterpret_cast<ReadState>(
        reinterpret_cast<void*>(GetProcAddress(library, "vornix_state_read")));
    vornix_state state{};
    EXPECT_EQ(read_state == nullptr ? VORNIX_ERROR_ARGUMENT
                                    : read_state(platform::NarrowToWtf8(root.wstring()).c_str(),
                                                 VORNIX_STATE_LOCK_TIMEOUT_MS, &state),
              VORNIX_OK);
    EXPECT_EQ(state.current, 1u);
    FreeLibrary(library);
  } else {
    ADD_FAILURE() << "the installed vornix_client.dll does not load: " << GetLastError();
  }

  ASSERT_EQ(Msiexec("/x", msi), 0);
  for (const char* file :
       {"vornix-bootstrap.exe", "vornix-doctor.exe", "vornix-ready.exe", "vornix-state.exe",
        "vornix-trust.exe", "vornix_client.dll", "doc", "versions/1/launcher.exe"}) {
    EXPECT_FALSE(fs::exists(root / fs::path(file))) << file;
  }
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kHandlerKey));
  EXPECT_TRUE(UninstallEntriesFor(root.wstring() + L"\\").empty());
  fs::remove_all(root);
}

// Two builds of one version, the second with a changed baseline, as a publisher's rebuild makes
// them: the second replaces the first, so the player has one product with one entry in Apps, and
// that entry's own uninstall command removes it all, leaving no entry behind.
TEST(InstallerTest, ARebuildOfTheSameVersionReplacesTheInstalledOne) {
  if (std::string(VORNIX_TEST_INSTALLER).empty()) {
    GTEST_SKIP() << "wixl was missing when this build was configured (Debian package wixl)";
  }
  const InstallerTurn turn;
  ASSERT_TRUE(turn.held());
  const std::string first = DosPath(VORNIX_TEST_INSTALLER);
  const std::string rebuild = DosPath(VORNIX_TEST_INSTALLER_REBUILD);
  const fs::path root = InstallRoot();
  const std::wstring location = root.wstring() + L"\\";
  UninstallEverything({first, rebuild});

  ASSERT_EQ(Msiexec("/i", first), 0);
  std::vector<std::wstring> entries = UninstallEntriesFor(location);
  ASSERT_EQ(entries.size(), 1u);
  const std::wstring first_product = ProductOfEntry(entries[0]);
  EXPECT_EQ(MsiQueryProductStateW(first_product.c_str()), INSTALLSTATE_DEFAULT);

  ASSERT_EQ(Msiexec("/i", rebuild), 0);
  EXPECT_EQ(testing::ReadFileOrDie(
                platform::NarrowToWtf8((root / L"versions" / L"1" / L"build.txt").wstring())),
            "rebuild\r\n");
  entries = UninstallEntriesFor(location);
  ASSERT_EQ(entries.size(), 1u);
  const std::wstring rebuild_product = ProductOfEntry(entries[0]);
  EXPECT_NE(rebuild_product, first_product);
  EXPECT_EQ(MsiQueryProductStateW(rebuild_product.c_str()), INSTALLSTATE_DEFAULT);
  // The first package was removed, entry and all, when the rebuild went in.
  EXPECT_EQ(MsiQueryProductStateW(first_product.c_str()), INSTALLSTATE_UNKNOWN);

  // The first build installed again over the rebuild: still one product.
  ASSERT_EQ(Msiexec("/i", first), 0);
  entries = UninstallEntriesFor(location);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(MsiQueryProductStateW(rebuild_product.c_str()), INSTALLSTATE_UNKNOWN);

  // Apps runs the entry's uninstall command: it removes the product and the entry with it.
  const std::optional<std::wstring> uninstall = UserValue(entries[0], L"QuietUninstallString");
  ASSERT_TRUE(uninstall.has_value());
  EXPECT_EQ(RunCommandLine(*uninstall), 0u) << platform::NarrowToWtf8(*uninstall);
  EXPECT_TRUE(UninstallEntriesFor(location).empty());
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kHandlerKey));
  EXPECT_FALSE(fs::exists(root / L"vornix-bootstrap.exe"));
  for (const std::wstring& product : {first_product, rebuild_product}) {
    EXPECT_EQ(MsiQueryProductStateW(product.c_str()), INSTALLSTATE_UNKNOWN);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vornix
