// A file changed while it is hashed fails the hash on Linux, where no share mode keeps writers out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/sha256.h"
#include "platform/fault.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"

// Linux has no mandatory share modes: a file written while it is hashed is caught by its stamp.
namespace vornix {
namespace {

using platform::FaultCall;
using testing::BetweenReads;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

constexpr char kUntouched[] = "untouched";

void ModifyOrDie(const std::string& path, const std::function<bool(int)>& change) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(change(fd)) << std::strerror(errno);
  close(fd);
}

TEST(Sha256FileHexTest, AFileChangedWhileHashedIsRefused) {
  const size_t size = 4 * kHashChunkBytes;
  const struct {
    const char* what;
    std::function<bool(int)> change;
  } cases[] = {
      // Same size, bytes already hashed: only the file's times show it.
      {"rewritten in place", [](int fd) { return pwrite(fd, "z", 1, 0) == 1; }},
      {"grown", [=](int fd) { return pwrite(fd, "z", 1, size) == 1; }},
      {"shrunk", [=](int fd) { return ftruncate(fd, size - 1) == 0; }},
      {"shrunk and grown back",
       [=](int fd) { return ftruncate(fd, 1) == 0 && ftruncate(fd, size) == 0; }},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    const std::string path = dir.Join("f");
    WriteFileOrDie(path, std::string(size, 'q'));
    // An old modification time makes any change visible even within one clock tick.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0) << std::strerror(errno);
    RefusalListener refusals;
    BetweenReads hook([&] { ModifyOrDie(path, c.change); });
    std::string hex = kUntouched;
    EXPECT_FALSE(Sha256FileHex(path, size, hex)) << c.what;
    EXPECT_EQ(hex, kUntouched) << c.what;
    EXPECT_EQ(refusals.reasons(), std::vector<std::string>{path + ": changed while it was read"})
        << c.what;
  }
}

}  // namespace
}  // namespace vornix
