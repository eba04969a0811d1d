// Small tmpfs mounts in a mount namespace of the test process's own, and filling them to the last
// byte or inode.

#include "support/small_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vornix::testing {
namespace {

namespace fs = std::filesystem;

// Puts a size-limited tmpfs over a directory while keeping its contents, and then uses up its
// bytes or inodes so that tests can meet ENOSPC. MountSmallFileSystem comes first, and enters the
// private mount namespace on first use; FillBytes and FillInodes then leave filler files in the
// directory they are given. TreeBytes estimates the room a tree needs.
constexpr uint64_t kPageBytes = 4096;

// Once per process: a mount namespace of its own, whose mounts propagate nowhere.
bool EnterPrivateMountNamespace(std::string& why) {
  // The static keeps the first attempt's errno, so later calls repeat its outcome without another
  // unshare.
  static int result = [] {
    if (unshare(CLONE_NEWNS) != 0) return errno;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    return 0;
  }();
  if (result != 0) why = std::string("no private mount namespace: ") + std::strerror(result);
  return result == 0;
}

}  // namespace

bool MountSmallFileSystem(const std::string& directory, uint64_t bytes, uint64_t inodes,
                          std::string& why) {
  if (!EnterPrivateMountNamespace(why)) return false;
  const std::string aside = directory + ".aside";
  std::error_code error;
  // The contents move aside because the mount would hide them; they are copied onto the tmpfs
  // afterwards.
  fs::rename(directory, aside, error);
  if (error) {
    why = directory + ": " + error.message();
    return false;
  }
  fs::create_directory(directory, error);
  const std::string options =
      "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes) + ",mode=0700";
  if (!error && mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    // The empty mount point goes before the original directory takes its name back, so a failed
    // mount leaves the tree as it was.
    fs::remove(directory, error);
    fs::rename(aside, directory, error);
    return false;
  }
  fs::copy(aside, directory, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    ADD_FAILURE() << "copying " << aside << " onto the small file system: " << error.message();
  }
  fs::remove_all(aside, error);
  return true;
}

void UnmountSmallFileSystem(const std::string& directory) {
  // MNT_DETACH takes the mount out of the tree at once, even while files on it are still open.
  umount2(directory.c_str(), MNT_DETACH);
}

void FillBytes(const std::string& directory, uint64_t leave_bytes) {
  const std::string path = directory + "/filler-bytes";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  const std::vector<char> chunk(kPageBytes, 'f');
  for (;;) {
    const ssize_t written = write(fd, chunk.data(), chunk.size());
    // A short write counts as progress; only a write that adds nothing ends the filling.
    if (written > 0) continue;
    const int error = errno;
    ASSERT_EQ(error, ENOSPC) << path << ": " << std::strerror(error);
    const off_t size = lseek(fd, 0, SEEK_END);
    // A file filled to 1048576 bytes with 4096 to leave is cut to 1044480. A leave_bytes above the
    // file's size makes this negative and fails the assertion below.
    const off_t kept = size - static_cast<off_t>(leave_bytes);
    const bool cut = kept >= 0 && ftruncate(fd, kept) == 0;
    close(fd);
    ASSERT_TRUE(cut) << path << ": cannot leave " << leave_bytes << " bytes free";
    return;
  }
}

void FillInodes(const std::string& directory) {
  // The bound stops the loop on a file system without a small inode limit.
  for (int count = 0; count < 100000; ++count) {
    const std::string path = directory + "/filler-" + std::to_string(count);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    ASSERT_EQ(errno, ENOSPC) << path << ": " << std::strerror(errno);
    return;
  }
  ADD_FAILURE() << directory << " did not run out of inodes";
}

uint64_t TreeBytes(const std::string& directory) {
  uint64_t total = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    // A file of 5000 bytes counts as 4096 + 5000 = 9096, enough for the two pages (8192) it fills.
    total += kPageBytes;  // the entry itself, and the last partial page of a file
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

}  // namespace vornix::testing
