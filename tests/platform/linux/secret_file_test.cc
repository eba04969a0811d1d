/*
 * Checks that a secret file is created with mode exactly 0600 and the given content.
 */
#include "platform/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::ReadFileOrDie;
using testing::ScopedTempDir;

TEST(SecretFileTest, CreatesOwnerOnlyFileEvenUnderAnOpenUmask) {
  ScopedTempDir temp;
  const std::string path = temp.Join("key.pem");
  // With no umask, group and other bits would survive creation. It is process-wide, so it is
  // restored before an ASSERT can return.
  mode_t old_umask = umask(0);
  bool written = WriteNewSecretFile(path, "secret");
  umask(old_umask);
  ASSERT_TRUE(written);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFileOrDie(path), "secret");
}

}  // namespace
}  // namespace vornix::platform
