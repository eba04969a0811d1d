#ifndef VORNIX_TESTS_SUPPORT_INSTALL_FIXTURE_H_
#define VORNIX_TESTS_SUPPORT_INSTALL_FIXTURE_H_

// Real install trees for the end-to-end tests: the bootstrap image and its keys, the baseline,
// signed versions and test launchers, and the state files written byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/state_record.h"
#include "support/launcher_install.h"
#include "support/temp_dir.h"

namespace vornix::testing {

// The state file form of a record, byte for byte as the bootstrap writes it.
std::string StateFileBytes(const StateRecord& record);

// The bootstrap image that the end-to-end tests install, and the keys that match it: the test
// build's vornix-bootstrap-test and the tests' key, unless the environment names another image
// with VORNIX_E2E_BOOTSTRAP, the private key that signs for it with VORNIX_E2E_PRIVATE_KEY and
// its public key blob with VORNIX_E2E_PUBLIC_KEY_BLOB (a release build with a publisher's key).
std::string E2eBootstrapImage();
std::string E2ePrivateKeyPath();
std::string E2ePublicKeyBlobPath();

// A real install tree in a temporary directory: the test copy of the bootstrap (which trusts the
// tests' key), a baseline version 1, signed versions, and the test launcher in each version.
class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return temp_.path(); }
  // <root>/vornix-bootstrap, with the platform's executable suffix.
  std::string BootstrapPath() const;
  std::string VersionDir(uint64_t sequence) const;
  std::string StatePath() const { return temp_.Join("state.txt"); }
  std::string BackupPath() const { return temp_.Join("state.bak"); }

  // A signed version whose launcher.exe is the test launcher with the given steps, signed with
  // the given private key (E2ePrivateKeyPath() when empty).
  void AddVersion(uint64_t sequence, const std::string& behaviour,
                  const std::string& private_key_path = "");
  void SetBehaviour(uint64_t sequence, const std::string& behaviour);
  // Appends one byte to a listed file, so that the version fails its check.
  void Damage(uint64_t sequence);

  void WriteState(const StateRecord& record);
  // The record a state file holds; fails the test when it does not read back.
  StateRecord ReadState(const std::string& path);

  // Runs the bootstrap with the given arguments and a bound; its exit code.
  int RunBootstrap(const std::vector<std::string>& args = {});
  int StartBootstrap(const std::vector<std::string>& args = {});
  int WaitBootstrap(int pid);

  std::vector<LauncherRecord> Launches(uint64_t sequence) const;
  // Waits (bounded) until the launcher of the version has recorded `count` starts.
  bool WaitForLaunches(uint64_t sequence, size_t count) const;
  // Lets a launcher blocked in "wait-file go" carry on.
  void Release(uint64_t sequence);

  static constexpr int kRunTimeoutMs = 60000;

 private:
  ScopedTempDir temp_;
  // An object directory of the install's own, so that what a killed bootstrap leaves there
  // cannot meet other tests.
  ScopedTempDir runtime_;
  std::optional<ScopedRuntimeDir> runtime_variable_;
  std::vector<uint64_t> versions_;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_INSTALL_FIXTURE_H_
