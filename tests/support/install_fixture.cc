// Building an install tree and running the bootstrap in it.

#include "support/install_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fs/path.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/signed_version.h"

namespace vornix::testing {
namespace {

// A variable set to the empty string counts as unset, so it gives the fallback too.
std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

}  // namespace

std::string E2eBootstrapImage() {
  return FromEnvironment(
      "VORNIX_E2E_BOOTSTRAP",
      JoinPath(BinDir(), std::string("vornix-bootstrap-test") + platform::ExecutableSuffix()));
}

std::string E2ePrivateKeyPath() {
  return FromEnvironment("VORNIX_E2E_PRIVATE_KEY", TestPrivateKeyPath());
}

std::string E2ePublicKeyBlobPath() {
  return FromEnvironment("VORNIX_E2E_PUBLIC_KEY_BLOB",
                         std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.blob");
}

void InstallFixture::SetUp() {
  runtime_variable_.emplace(runtime_.path());
  const std::string bootstrap = BootstrapPath();
  WriteFileOrDie(bootstrap, ReadFileOrDie(E2eBootstrapImage()));
  std::error_code error;
  // Only the image's bytes were copied, not its mode, so the execute bits are set here; Linux
  // refuses to start a file without them.
  std::filesystem::permissions(bootstrap, std::filesystem::perms(0755), error);
  ASSERT_FALSE(error) << bootstrap << ": " << error.message();
  WriteBaseline(root());
  versions_.push_back(1);
  InstallTestLauncher(VersionDir(1), "signal");
}

void InstallFixture::TearDown() {
  // The records are read from the install tree, so this has to happen here, before temp_ is
  // destroyed along with the fixture.
  for (uint64_t sequence : versions_) KillLaunchers(Launches(sequence));
  runtime_variable_.reset();
}

std::string InstallFixture::BootstrapPath() const {
  return JoinPath(root(), std::string("vornix-bootstrap") + platform::ExecutableSuffix());
}

std::string InstallFixture::VersionDir(uint64_t sequence) const {
  return VersionDirectory(root(), sequence);
}

void InstallFixture::AddVersion(uint64_t sequence, const std::string& behaviour,
                                const std::string& private_key_path) {
  VersionFiles files = RequiredVersionFiles(sequence);
  // The signature covers the test launcher's own bytes, so the copy that InstallTestLauncher makes
  // over it after the signing leaves the content as signed.
  files["launcher.exe"] = ReadFileOrDie(TestLauncherPath());
  SignedVersionOptions options;
  options.private_key_path = private_key_path.empty() ? E2ePrivateKeyPath() : private_key_path;
  WriteSignedVersion(root(), sequence, files, options);
  InstallTestLauncher(VersionDir(sequence), behaviour);
  versions_.push_back(sequence);
}

void InstallFixture::SetBehaviour(uint64_t sequence, const std::string& behaviour) {
  // Replaces all the steps and adds the last newline itself. An empty behaviour still writes a
  // file here, with a lone newline, where InstallTestLauncher would write none.
  WriteFileOrDie(JoinPath(VersionDir(sequence), "behaviour.txt"), behaviour + "\n");
}

void InstallFixture::Damage(uint64_t sequence) {
  const std::string path = JoinPath(VersionDir(sequence), "resources/app.asar");
  // A second call adds another byte; it does not undo the first.
  WriteFileOrDie(path, ReadFileOrDie(path) + "x");
}

std::string StateFileBytes(const StateRecord& record) {
  std::string file;
  EXPECT_TRUE(FormatStateFile(record, file));
  return file;
}

void InstallFixture::WriteState(const StateRecord& record) {
  WriteFileOrDie(StatePath(), StateFileBytes(record));
}

StateRecord InstallFixture::ReadState(const std::string& path) {
  StateRecord record;
  EXPECT_TRUE(ReadStateFile(path, record)) << path << " does not read back";
  return record;
}

int InstallFixture::StartBootstrap(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BootstrapPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartProgram(argv);
}

int InstallFixture::WaitBootstrap(int pid) {
  ProgramResult result = WaitProgram(pid, kRunTimeoutMs);
  EXPECT_FALSE(result.timed_out) << "the bootstrap did not end in time";
  // A bootstrap that was ended by a signal or ran out of time gives -1, which no normal exit
  // status on Linux (0 to 255) can equal.
  return result.exited ? result.exit_code : -1;
}

int InstallFixture::RunBootstrap(const std::vector<std::string>& args) {
  return WaitBootstrap(StartBootstrap(args));
}

std::vector<LauncherRecord> InstallFixture::Launches(uint64_t sequence) const {
  return ReadLauncherRecords(VersionDir(sequence));
}

bool InstallFixture::WaitForLaunches(uint64_t sequence, size_t count) const {
  // 3000 rounds of 10 ms bound the wait at about 30 seconds, plus the time spent reading. A start
  // counts only once its record is closed by an "end" line, so a half-written one keeps the loop
  // going.
  for (int i = 0; i < 3000; ++i) {
    if (Launches(sequence).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void InstallFixture::Release(uint64_t sequence) {
  WriteFileOrDie(JoinPath(VersionDir(sequence), "go"), "");
}

}  // namespace vornix::testing
