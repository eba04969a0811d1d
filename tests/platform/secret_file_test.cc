/*
 * Checks that a secret file is created with owner-only access, that an existing file or symbolic
 * link is left alone, and that a failed write or flush leaves nothing behind.
 */
#include "platform/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/fault_injector.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::FaultInjector;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

TEST(SecretFileTest, CreatesOwnerOnlyFileEvenUnderAnOpenUmask) {
  ScopedTempDir temp;
  const std::string path = temp.Join("key.pem");
  mode_t old_umask = umask(0);
  bool written = WriteNewSecretFile(path, "secret");
  // Restored before the first assertion, because ASSERT_TRUE returns at once and would leave the
  // open umask to later tests.
  umask(old_umask);
  ASSERT_TRUE(written);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFileOrDie(path), "secret");
}

TEST(SecretFileTest, NeverReplacesWhatIsThere) {
  ScopedTempDir temp;
  WriteFileOrDie(temp.Join("existing"), "old");
  // The link's target does not exist, so an open that followed the link would create "nowhere";
  // the last check rules that out.
  std::filesystem::create_symlink(temp.Join("nowhere"), temp.Join("dangling"));
  EXPECT_FALSE(WriteNewSecretFile(temp.Join("existing"), "new"));
  EXPECT_EQ(ReadFileOrDie(temp.Join("existing")), "old");
  EXPECT_FALSE(WriteNewSecretFile(temp.Join("dangling"), "new"));
  EXPECT_FALSE(std::filesystem::exists(temp.Join("nowhere")));
}

TEST(SecretFileTest, FailedWriteOrFlushLeavesNoFile) {
  for (FaultCall call : {FaultCall::kWrite, FaultCall::kFsync}) {
    ScopedTempDir temp;
    FaultInjector faults;
    faults.FailNth(call, 1);
    EXPECT_FALSE(WriteNewSecretFile(temp.Join("key.pem"), "secret"));
    EXPECT_FALSE(std::filesystem::exists(temp.Join("key.pem")));
  }
}

}  // namespace
}  // namespace vornix::platform
