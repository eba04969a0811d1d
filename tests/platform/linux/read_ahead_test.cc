// The page-cache question on Linux, which decides whether the version check adds threads for the
// disk.

#include "platform/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace vornix {
namespace {

// The value statfs gives in f_type for tmpfs.
constexpr long kTmpfsMagic = 0x01021994;

TEST(StartIsInPageCacheTest, TellsAFileJustWrittenFromOneDroppedFromTheCache) {
  testing::ScopedTempDir dir;
  const std::string path = dir.Join("f");
  const std::string content(1 << 20, 'q');
  testing::WriteFileOrDie(path, content);
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(platform::StartIsInPageCache(fd, content.size()));
  // A length of 0 asks about no bytes, and the answer is still yes.
  EXPECT_TRUE(platform::StartIsInPageCache(fd, 0));

  struct statfs file_system {};
  ASSERT_EQ(fstatfs(fd.get(), &file_system), 0);
  if (file_system.f_type == kTmpfsMagic) {
    GTEST_SKIP() << "tmpfs keeps its pages: nothing is dropped from its cache";
  }
  // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so the bytes just written must reach the
  // disk first, or the last check would still find them cached.
  ASSERT_EQ(fsync(fd.get()), 0);
  // Offset 0 with length 0 means the whole file.
  ASSERT_EQ(posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
  EXPECT_FALSE(platform::StartIsInPageCache(fd, content.size()));
}

}  // namespace
}  // namespace vornix
