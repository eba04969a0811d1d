// The lock's and the objects' modes under a umask that takes the owner's own bits, for a player:
// what repairs them opens an entry for its status alone and changes its mode through the
// descriptor, which is Linux's own form (O_PATH and /proc/self/fd).
#include "platform/named_objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_mode.h"
#include "support/linux/as_player.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using vornix::testing::WriteFileOrDie;

std::string EventName(const std::string& rest) { return "Local\\" + rest; }

// Opens and takes the named mutex args[0]: 0 when it was taken.
VORNIX_CHILD_MODE(take_lock) {
  NamedMutex mutex;
  if (!mutex.Open(args.at(0))) return 1;
  return mutex.Lock(0) ? 0 : 3;
}

// Another program of the install (an updater's `flock` under a hostile umask) made the lock file
// without the owner's own read or write bit: the next start gives them back instead of failing
// for good.
TEST(NamedMutexTest, LockFileWithoutOwnerReadOrWriteIsRepaired) {
  VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN();
  const std::string name = "VornixMicroClient-state-repair";
  for (mode_t mode : {mode_t{0200}, mode_t{0400}, mode_t{0000}}) {
    SCOPED_TRACE(mode);
    testing::ScopedPlayer player;
    const std::string directory = player.runtime() + "/vornix";
    const std::string lock = directory + "/" + name;
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0) << std::strerror(errno);
    WriteFileOrDie(lock, "");
    ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    player.Own(directory);
    const vornix::testing::ProgramResult result =
        player.Run(vornix::testing::ChildArgv("take_lock", {EventName(name)}));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    struct stat info;
    ASSERT_EQ(stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, (mode & 07777) | 0600u);
  }
}

// Makes the object directory, takes the lock "state-1" and makes the event "launch-1-mode", whose
// FIFO must have mode 0600; 0 when all of it worked.
VORNIX_CHILD_MODE(make_objects) {
  std::string directory;
  if (!ObjectDirectory(directory)) return 1;
  NamedMutex mutex;
  if (!mutex.Open(EventName("VornixMicroClient-state-1"))) return 2;
  if (!mutex.Lock(0)) return 3;
  const std::string event_name = EventName("VornixMicroClient-launch-1-mode");
  NamedEvent event;
  if (!event.Create(event_name)) return 4;
  struct stat info;
  const bool exact = stat((directory + "/VornixMicroClient-launch-1-mode").c_str(), &info) == 0 &&
                     (info.st_mode & 07777) == 0600;
  event.Close();
  return exact ? 0 : 5;
}

// A umask that takes owner bits, for a player (root's override hides it): the directory, the lock
// file and the FIFO still get exactly 0700 and 0600, and a directory of ours left without owner
// bits (0300: no read, so it cannot even be opened for reading) is repaired.
TEST(ObjectDirectoryTest, ModesAreExactWhateverTheUmaskAndMissingOwnerBitsAreRepaired) {
  VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN();
  for (mode_t mask : {mode_t{0277}, mode_t{0477}, mode_t{0077}, mode_t{0177}}) {
    SCOPED_TRACE(mask);
    testing::ScopedPlayer player;
    const std::string directory = player.runtime() + "/vornix";
    testing::PlayerRunOptions options;
    options.umask = mask;
    const std::vector<std::string> make = testing::ChildArgv("make_objects", {});
    EXPECT_EQ(player.Run(make, options).exit_code, 0);
    struct stat info;
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((directory + "/VornixMicroClient-state-1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    for (mode_t left : {mode_t{0300}, mode_t{0100}, mode_t{0000}}) {
      ASSERT_EQ(chmod(directory.c_str(), left), 0);
      options.umask = 022;
      EXPECT_EQ(player.Run(make, options).exit_code, 0) << "left " << left;
      ASSERT_EQ(stat(directory.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
  }
}

}  // namespace
}  // namespace vornix::platform
