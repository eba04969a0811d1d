/*
 * Exercises named events and mutexes that live as files in one private directory. A name such as
 * Local\x maps to the entry x there: an event is a FIFO that becomes readable once signalled, and
 * a mutex is a regular file locked through its open descriptor. The tests first settle where the
 * directory is and when it is refused, since events and locks depend on it. They then follow
 * events from creation through signal to close, and mutexes through contention, with planted
 * files, links and injected failures along the way.
 */
#include "platform/named_objects.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_injector.h"
#include "support/temp_dir.h"
#include "sync/state_lock.h"

namespace vornix::platform {
namespace {

using vornix::testing::FaultInjector;
using vornix::testing::ReadFileOrDie;
using vornix::testing::ScopedRuntimeDir;
using vornix::testing::ScopedTempDir;
using vornix::testing::WriteFileOrDie;

// The error_code overload turns a directory that cannot be opened into an empty list instead of an
// exception.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Polls with a zero timeout and reads nothing, so a signalled event stays signalled after the
// check.
bool IsReadable(const UniqueFd& fd) {
  struct pollfd p = {fd.get(), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

std::string EventName(const std::string& rest) { return "Local\\" + rest; }

TEST(ObjectPathTest, MapsLocalNamesIntoTheObjectDirectory) {
  std::string directory;
  ASSERT_TRUE(ObjectDirectory(directory));
  struct Case {
    std::string name;
    bool ok;
  };
  // The prefix is case-sensitive and what follows it must be usable as one file name: not empty,
  // not "." or "..", and without a slash or NUL. A backslash is an ordinary character here, so
  // Local\a\b becomes the single entry "a\b", and "..." is a plain name too. The explicit length 9
  // keeps the embedded NUL, which a plain literal would cut at "Local\a".
  const Case cases[] = {
      {"Local\\VornixMicroClient-state-1469598103934665603", true},
      {"Local\\a\\b", true},
      {"Local\\...", true},
      {"Local\\", false},
      {"Local\\.", false},
      {"Local\\..", false},
      {"Local\\a/b", false},
      {"Local\\../x", false},
      {std::string("Local\\a\0b", 9), false},
      {"Global\\x", false},
      {"local\\x", false},
      {"Local", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // A refused name must leave the output alone, which this marker makes visible.
    std::string path = "unchanged";
    EXPECT_EQ(ObjectPath(c.name, path), c.ok) << c.name;
    if (c.ok) {
      // "Local\" is six characters long, so substr(6) is the file name.
      EXPECT_EQ(path, directory + "/" + c.name.substr(6)) << c.name;
    } else {
      EXPECT_EQ(path, "unchanged") << c.name;
    }
  }
}

TEST(ObjectDirectoryTest, IsCreatedPrivateUnderTheRuntimeDirectory) {
  ScopedTempDir runtime;
  ScopedRuntimeDir scoped(runtime.path());
  std::string directory;
  ASSERT_TRUE(ObjectDirectory(directory));
  EXPECT_EQ(directory, runtime.Join("vornix"));
  struct stat info;
  ASSERT_EQ(lstat(directory.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be 0700 and
  // nothing more.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // A second call uses what is there.
  ASSERT_TRUE(ObjectDirectory(directory));
  EXPECT_EQ(directory, runtime.Join("vornix"));
}

TEST(ObjectDirectoryTest, FallsBackToTmpWithoutAnAbsoluteRuntimeDirectory) {
  const std::string expected = "/tmp/vornix-" + std::to_string(geteuid());
  struct stat info;
  const bool existed = lstat(expected.c_str(), &info) == 0;
  // The fallback path is shared with the real user of this machine. If something there is not a
  // private directory of this user, refusal would be the right answer and the expectations below
  // would not apply.
  if (existed && (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077))) {
    GTEST_SKIP() << expected << " exists in a form this test cannot use";
  }
  // Unset, relative and empty values must all lead to the same fallback.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("relative/run"),
        std::optional<std::string>("")}) {
    ScopedRuntimeDir scoped(value);
    std::string directory;
    EXPECT_TRUE(ObjectDirectory(directory)) << value.value_or("(unset)");
    EXPECT_EQ(directory, expected) << value.value_or("(unset)");
  }
  // Removes the directory only if it was absent at the start. rmdir also fails on a directory with
  // entries, so objects made there meanwhile are not lost.
  if (!existed) rmdir(expected.c_str());
}

// Every way the object directory can be unsafe; each must stop all objects from being made.
TEST(ObjectDirectoryTest, UnsafeDirectoryIsRefusedAndNothingIsCreatedInIt) {
  struct Case {
    const char* what;
    bool needs_root;
    // Puts the bad entry at "vornix" inside the runtime directory, before the loop makes that
    // directory current.
    void (*make)(const ScopedTempDir& runtime, const std::string& other);
  };
  const Case cases[] = {
      {"symbolic link to a private directory", false,
       [](const ScopedTempDir& runtime, const std::string& other) {
         ASSERT_EQ(symlink(other.c_str(), runtime.Join("vornix").c_str()), 0)
             << std::strerror(errno);
       }},
      {"group bits", false,
       [](const ScopedTempDir& runtime, const std::string&) {
         ASSERT_EQ(mkdir(runtime.Join("vornix").c_str(), 0700), 0) << std::strerror(errno);
         // mkdir filters its mode through the umask: 0770 under 022 would become 0750. chmod sets
         // the exact bits under test.
         ASSERT_EQ(chmod(runtime.Join("vornix").c_str(), 0770), 0) << std::strerror(errno);
       }},
      {"other bits", false,
       [](const ScopedTempDir& runtime, const std::string&) {
         ASSERT_EQ(mkdir(runtime.Join("vornix").c_str(), 0700), 0) << std::strerror(errno);
         ASSERT_EQ(chmod(runtime.Join("vornix").c_str(), 0701), 0) << std::strerror(errno);
       }},
      {"owned by someone else", true,
       [](const ScopedTempDir& runtime, const std::string&) {
         ASSERT_EQ(mkdir(runtime.Join("vornix").c_str(), 0700), 0) << std::strerror(errno);
         ASSERT_EQ(chown(runtime.Join("vornix").c_str(), geteuid() + 4242, getegid()), 0)
             << std::strerror(errno);
       }},
      {"regular file", false,
       [](const ScopedTempDir& runtime, const std::string&) {
         WriteFileOrDie(runtime.Join("vornix"), "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to chown\n", c.what);
      continue;
    }
    ScopedTempDir runtime;
    ScopedTempDir other;  // the symbolic link's private target
    c.make(runtime, other.path());
    ScopedRuntimeDir scoped(runtime.path());

    std::string directory;
    EXPECT_FALSE(ObjectDirectory(directory));
    // The lock and the events rest on the same directory, so both must fail along with it.
    StateLock lock("state", "/games/client", 50);
    EXPECT_FALSE(lock.IsHeld());
    UniqueFd event;
    EXPECT_FALSE(CreateNamedEvent(EventName("VornixMicroClient-launch-1-x"), event));
    EXPECT_FALSE(event.valid());
    EXPECT_FALSE(SignalNamedEvent(EventName("VornixMicroClient-launch-1-x")));

    // is_directory follows links, so in the symbolic link case this lists the target. The regular
    // file case has nothing to list and is passed over.
    if (std::filesystem::is_directory(runtime.Join("vornix"))) {
      EXPECT_TRUE(Entries(runtime.Join("vornix")).empty());
    }
    EXPECT_TRUE(Entries(other.path()).empty());
  }
}

TEST(NamedEventTest, CreateSignalAndClose) {
  const std::string name = EventName("VornixMicroClient-launch-7-event");
  std::string path;
  ASSERT_TRUE(ObjectPath(name, path));

  UniqueFd event;
  ASSERT_TRUE(CreateNamedEvent(name, event));
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0) << std::strerror(errno);
  // The name is visible in the file system as a FIFO, which is how a signaller finds the event.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(IsReadable(event));

  // The name is taken while the event lives.
  UniqueFd second;
  EXPECT_FALSE(CreateNamedEvent(name, second));
  EXPECT_FALSE(second.valid());

  ASSERT_TRUE(SignalNamedEvent(name));
  EXPECT_TRUE(IsReadable(event));
  // The first signal has not been consumed, so this one meets an event that is already signalled.
  // It must succeed and leave it readable.
  ASSERT_TRUE(SignalNamedEvent(name));
  EXPECT_TRUE(IsReadable(event));

  // Closing both resets the descriptor and removes the name, so a later signal finds nothing.
  CloseNamedEvent(name, event);
  EXPECT_FALSE(event.valid());
  EXPECT_NE(lstat(path.c_str(), &info), 0);
  EXPECT_FALSE(SignalNamedEvent(name));
}

TEST(NamedEventTest, FullFifoCountsAsSignalled) {
  const std::string name = EventName("VornixMicroClient-launch-7-full");
  UniqueFd event;
  ASSERT_TRUE(CreateNamedEvent(name, event));
  const std::vector<char> block(4096, 'x');
  // Fills the FIFO until a write fails. This ends only because the descriptor is non-blocking;
  // otherwise the write to a full pipe would hang. With a capacity of 65536 bytes, 16 blocks fit
  // and the 17th fails with EAGAIN.
  while (write(event.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  // The waiter already has bytes to read, so a signal that finds no room has still reached its
  // goal.
  EXPECT_TRUE(SignalNamedEvent(name));
  CloseNamedEvent(name, event);
}

TEST(NamedEventTest, SignalRefusesWhatIsNotTheEventFifo) {
  std::string directory;
  ASSERT_TRUE(ObjectDirectory(directory));

  EXPECT_FALSE(SignalNamedEvent(EventName("VornixMicroClient-launch-missing")));

  // A regular file would take the byte if it were opened blindly.
  const std::string file = directory + "/regular";
  WriteFileOrDie(file, "content");
  EXPECT_FALSE(SignalNamedEvent(EventName("regular")));
  EXPECT_EQ(ReadFileOrDie(file), "content");
  UniqueFd over_file;
  // Creation must not take over or truncate an entry that already has the name.
  EXPECT_FALSE(CreateNamedEvent(EventName("regular"), over_file));
  EXPECT_EQ(ReadFileOrDie(file), "content");
  unlink(file.c_str());

  // A link to a live event must not be followed into it.
  const std::string target_name = EventName("target");
  UniqueFd target;
  ASSERT_TRUE(CreateNamedEvent(target_name, target));
  const std::string link = directory + "/link";
  ASSERT_EQ(symlink((directory + "/target").c_str(), link.c_str()), 0) << std::strerror(errno);
  EXPECT_FALSE(SignalNamedEvent(EventName("link")));
  // Checks the target itself, since a refused signal that had still written its byte would wake
  // the wrong waiter.
  EXPECT_FALSE(IsReadable(target));
  UniqueFd over_link;
  EXPECT_FALSE(CreateNamedEvent(EventName("link"), over_link));
  unlink(link.c_str());

  // An event whose creator has closed its ends has no reader and cannot be signalled.
  const std::string orphan = directory + "/orphan";
  ASSERT_EQ(mkfifo(orphan.c_str(), 0600), 0) << std::strerror(errno);
  EXPECT_FALSE(SignalNamedEvent(EventName("orphan")));
  unlink(orphan.c_str());

  CloseNamedEvent(target_name, target);
}

TEST(NamedEventTest, FailuresLeaveNothingBehind) {
  std::string directory;
  ASSERT_TRUE(ObjectDirectory(directory));
  const std::string name = EventName("VornixMicroClient-launch-7-fault");
  std::string path;
  ASSERT_TRUE(ObjectPath(name, path));
  for (FaultCall call : {FaultCall::kMkfifo, FaultCall::kOpen}) {
    UniqueFd event;
    {
      // The injector ends with this block, so the checks after it and the next round run with real
      // calls.
      FaultInjector faults;
      faults.FailAll(call);
      EXPECT_FALSE(CreateNamedEvent(name, event));
    }
    EXPECT_FALSE(event.valid());
    // symlink_status does not follow links, so any kind of entry left at the path would be
    // noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  }

  // Closing an event this process never created must not remove another process's FIFO.
  UniqueFd owner;
  ASSERT_TRUE(CreateNamedEvent(name, owner));
  UniqueFd failed;
  // The name is taken, so this descriptor stays invalid. Close must go by that and not by the name
  // alone, or it would unlink the owner's FIFO.
  EXPECT_FALSE(CreateNamedEvent(name, failed));
  CloseNamedEvent(name, failed);
  EXPECT_TRUE(SignalNamedEvent(name));
  CloseNamedEvent(name, owner);
}

TEST(NamedMutexTest, LockFileIsPrivateAndOutlivesTheLock) {
  const std::string name = "Local\\VornixMicroClient-state-mutex-test";
  std::string path;
  ASSERT_TRUE(ObjectPath(name, path));
  {
    UniqueFd first;
    UniqueFd second;
    ASSERT_TRUE(OpenNamedMutex(name, first));
    ASSERT_TRUE(OpenNamedMutex(name, second));
    // A zero timeout makes each attempt answer at once, so the contention below shows as a failure
    // and not as a wait.
    ASSERT_TRUE(LockNamedMutex(first, 0));
    // flock belongs to the open file description, so a second open in the same process waits.
    EXPECT_FALSE(LockNamedMutex(second, 0));
    UnlockNamedMutex(first);
    EXPECT_TRUE(LockNamedMutex(second, 0));
    UnlockNamedMutex(second);
  }
  // Both descriptors are closed by now, yet the file must remain. If it were removed on release,
  // one process could hold a lock on the old file while another locked a new one under the same
  // name.
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted at the lock's name is not followed.
  const std::string link_name = "Local\\VornixMicroClient-state-link";
  std::string link_path;
  ASSERT_TRUE(ObjectPath(link_name, link_path));
  ASSERT_EQ(symlink(path.c_str(), link_path.c_str()), 0) << std::strerror(errno);
  UniqueFd through_link;
  // The link points to a valid lock file, so only the refusal to follow links can make this fail.
  EXPECT_FALSE(OpenNamedMutex(link_name, through_link));
  unlink(link_path.c_str());
}

}  // namespace
}  // namespace vornix::platform
