// The private key file: its owner's alone whatever the defaults for new files, never made over
// what is at the path (a dangling link included), and gone again when its write or flush fails.

#include "publisher/secret_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fault_injector.h"
#include "support/owner_alone.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::FaultInjector;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// The new file is its owner's alone, also when the process's defaults for new files are as open
// as they go; what "alone" is, is the platform's form (support/owner_alone.h).
TEST(SecretFileTest, CreatesAFileForItsOwnerAlone) {
  ScopedTempDir temp;
  const std::string path = temp.Join("key.pem");
  bool written = false;
  {
    testing::OpenCreationDefaults open_defaults;
    written = WriteNewSecretFile(path, "secret");
  }
  ASSERT_TRUE(written);
  EXPECT_EQ(ReadFileOrDie(path), "secret");
  std::string why;
  if (!testing::ExpectOwnerAlone(path, why)) GTEST_SKIP() << why;
}

TEST(SecretFileTest, NeverReplacesWhatIsThere) {
  ScopedTempDir temp;
  WriteFileOrDie(temp.Join("existing"), "old");
  EXPECT_FALSE(WriteNewSecretFile(temp.Join("existing"), "new"));
  EXPECT_EQ(ReadFileOrDie(temp.Join("existing")), "old");
  std::filesystem::create_directory(temp.Join("directory"));
  EXPECT_FALSE(WriteNewSecretFile(temp.Join("directory"), "new"));
  if (!testing::MakeSymbolicLink(temp.Join("nowhere"), temp.Join("dangling"))) {
    testing::NoteSkippedCase("dangling link", "this system made no symbolic link");
    return;
  }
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
