#include "platform/named_objects.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "sync/state_lock.h"

namespace vornix::platform {
namespace {

using vornix::testing::FaultInjector;
using vornix::testing::ReadFileOrDie;
using vornix::testing::ScopedRuntimeDir;
using vornix::testing::ScopedTempDir;
using vornix::testing::WriteFileOrDie;

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool IsReadable(const NamedEvent& event) {
  struct pollfd p = {event.handle().get(), POLLIN, 0};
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
    std::string path = "unchanged";
    EXPECT_EQ(ObjectPath(c.name, path), c.ok) << c.name;
    if (c.ok) {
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
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // A second call uses what is there.
  ASSERT_TRUE(ObjectDirectory(directory));
  EXPECT_EQ(directory, runtime.Join("vornix"));
}

// Without an absolute runtime directory the objects live in the home directory, which no other
// user can write.
TEST(ObjectDirectoryTest, FallsBackToTheHomeDirectoryWithoutAnAbsoluteRuntimeDirectory) {
  ScopedTempDir home;
  const char* old_home = getenv("HOME");
  struct HomeRestorer {
    std::optional<std::string> old;
    ~HomeRestorer() { old ? setenv("HOME", old->c_str(), 1) : unsetenv("HOME"); }
  } restorer{old_home ? std::optional<std::string>(old_home) : std::nullopt};
  ASSERT_EQ(setenv("HOME", home.path().c_str(), 1), 0);
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("relative/run"),
        std::optional<std::string>("")}) {
    ScopedRuntimeDir scoped(value);
    std::string directory;
    EXPECT_TRUE(ObjectDirectory(directory)) << value.value_or("(unset)");
    EXPECT_EQ(directory, home.Join(".vornix-runtime")) << value.value_or("(unset)");
  }
}

// A runtime directory that is not the user's own with mode 0700 (XDG_RUNTIME_DIR=/tmp) is no
// runtime directory: the objects go to the home, and the place passed over is said.
TEST(ObjectDirectoryTest, ARuntimeDirectoryThatIsNotPrivateIsPassedOver) {
  ScopedTempDir home;
  ScopedTempDir runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 01777), 0);
  const char* old_home = getenv("HOME");
  struct HomeRestorer {
    std::optional<std::string> old;
    ~HomeRestorer() { old ? setenv("HOME", old->c_str(), 1) : unsetenv("HOME"); }
  } restorer{old_home ? std::optional<std::string>(old_home) : std::nullopt};
  ASSERT_EQ(setenv("HOME", home.path().c_str(), 1), 0);
  ScopedRuntimeDir scoped(runtime.path());
  std::string directory;
  ASSERT_TRUE(ObjectDirectory(directory));
  EXPECT_EQ(directory, home.Join(".vornix-runtime"));
  EXPECT_FALSE(std::filesystem::exists(runtime.Join("vornix")));
  const std::vector<std::string> passed_over = ObjectDirectoryPassedOver();
  ASSERT_EQ(passed_over.size(), 1u);
  EXPECT_EQ(passed_over[0], "XDG_RUNTIME_DIR " + runtime.path() +
                                " is not the user's own with mode 0700 (owner uid " +
                                std::to_string(geteuid()) + ", mode 1777)");
}

// Every way the object directory can be unsafe; each must stop all objects from being made.
TEST(ObjectDirectoryTest, UnsafeDirectoryIsRefusedAndNothingIsCreatedInIt) {
  struct Case {
    const char* what;
    bool needs_root;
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
    StateLock lock("state", "/games/client", 50);
    EXPECT_FALSE(lock.IsHeld());
    NamedEvent event;
    EXPECT_FALSE(event.Create(EventName("VornixMicroClient-launch-1-x")));
    EXPECT_FALSE(event.valid());
    EXPECT_FALSE(SignalNamedEvent(EventName("VornixMicroClient-launch-1-x")));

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

  NamedEvent event;
  ASSERT_TRUE(event.Create(name));
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(IsReadable(event));

  // The name is taken while the event lives.
  NamedEvent second;
  EXPECT_FALSE(second.Create(name));
  EXPECT_FALSE(second.valid());

  ASSERT_TRUE(SignalNamedEvent(name));
  EXPECT_TRUE(IsReadable(event));
  ASSERT_TRUE(SignalNamedEvent(name));
  EXPECT_TRUE(IsReadable(event));

  event.Close();
  EXPECT_FALSE(event.valid());
  EXPECT_NE(lstat(path.c_str(), &info), 0);
  EXPECT_FALSE(SignalNamedEvent(name));
}

// An owner that goes without an explicit Close (an early return, an exception) removes its FIFO
// all the same: a bare descriptor left it behind.
TEST(NamedEventTest, AnOwnerThatGoesRemovesItsFifo) {
  const std::string name = EventName("VornixMicroClient-launch-7-scope");
  std::string path;
  ASSERT_TRUE(ObjectPath(name, path));
  {
    NamedEvent event;
    ASSERT_TRUE(event.Create(name));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  EXPECT_FALSE(SignalNamedEvent(name));
}

TEST(NamedEventTest, FullFifoCountsAsSignalled) {
  const std::string name = EventName("VornixMicroClient-launch-7-full");
  NamedEvent event;
  ASSERT_TRUE(event.Create(name));
  const std::vector<char> block(4096, 'x');
  while (write(event.handle().get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  EXPECT_TRUE(SignalNamedEvent(name));
  event.Close();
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
  NamedEvent over_file;
  EXPECT_FALSE(over_file.Create(EventName("regular")));
  EXPECT_EQ(ReadFileOrDie(file), "content");
  unlink(file.c_str());

  // A link to a live event must not be followed into it.
  const std::string target_name = EventName("target");
  NamedEvent target;
  ASSERT_TRUE(target.Create(target_name));
  const std::string link = directory + "/link";
  ASSERT_EQ(symlink((directory + "/target").c_str(), link.c_str()), 0) << std::strerror(errno);
  EXPECT_FALSE(SignalNamedEvent(EventName("link")));
  EXPECT_FALSE(IsReadable(target));
  NamedEvent over_link;
  EXPECT_FALSE(over_link.Create(EventName("link")));
  unlink(link.c_str());

  // An event whose creator has closed its ends has no reader and cannot be signalled.
  const std::string orphan = directory + "/orphan";
  ASSERT_EQ(mkfifo(orphan.c_str(), 0600), 0) << std::strerror(errno);
  EXPECT_FALSE(SignalNamedEvent(EventName("orphan")));
  unlink(orphan.c_str());

  target.Close();
}

TEST(NamedEventTest, FailuresLeaveNothingBehind) {
  std::string directory;
  ASSERT_TRUE(ObjectDirectory(directory));
  const std::string name = EventName("VornixMicroClient-launch-7-fault");
  std::string path;
  ASSERT_TRUE(ObjectPath(name, path));
  for (FaultCall call : {FaultCall::kCreateEvent, FaultCall::kOpen}) {
    NamedEvent event;
    {
      FaultInjector faults;
      faults.FailAll(call);
      EXPECT_FALSE(event.Create(name));
    }
    EXPECT_FALSE(event.valid());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  }

  // Closing an event this process never created must not remove another process's FIFO.
  NamedEvent owner;
  ASSERT_TRUE(owner.Create(name));
  NamedEvent failed;
  EXPECT_FALSE(failed.Create(name));
  failed.Close();
  EXPECT_TRUE(SignalNamedEvent(name));
  owner.Close();
}

TEST(NamedMutexTest, LockFileIsPrivateAndOutlivesTheLock) {
  const std::string name = "Local\\VornixMicroClient-state-mutex-test";
  std::string path;
  ASSERT_TRUE(ObjectPath(name, path));
  {
    NamedMutex first;
    NamedMutex second;
    ASSERT_TRUE(first.Open(name));
    ASSERT_TRUE(second.Open(name));
    ASSERT_TRUE(first.Lock(0));
    // flock belongs to the open file description, so a second open in the same process waits.
    EXPECT_FALSE(second.Lock(0));
    first.Unlock();
    EXPECT_TRUE(second.Lock(0));
    second.Unlock();
  }
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link planted at the lock's name is not followed.
  const std::string link_name = "Local\\VornixMicroClient-state-link";
  std::string link_path;
  ASSERT_TRUE(ObjectPath(link_name, link_path));
  ASSERT_EQ(symlink(path.c_str(), link_path.c_str()), 0) << std::strerror(errno);
  NamedMutex through_link;
  EXPECT_FALSE(through_link.Open(link_name));
  unlink(link_path.c_str());
}

// A fault hook that runs an action at the chosen call and lets every call succeed.
struct ActionAt {
  FaultCall call;
  int nth;  // 1-based among calls of that kind
  std::function<void()> action;
  int seen = 0;

  static bool Hook(FaultCall call, void* context) {
    auto* self = static_cast<ActionAt*>(context);
    if (call == self->call && ++self->seen == self->nth) self->action();
    return false;
  }
};

class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(ActionAt& action) { SetFaultHook(&ActionAt::Hook, &action); }
  ~ScopedFaultHook() { SetFaultHook(nullptr, nullptr); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

TEST(SignalNamedEventTest, CreatorClosingBetweenOpenAndWriteNeverRaisesSigpipe) {
  // The default disposition, which would end this process if the write raised SIGPIPE.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  struct sigaction previous_action = {};
  ASSERT_EQ(sigaction(SIGPIPE, &default_action, &previous_action), 0);
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);

  const std::string name = EventName("VornixMicroClient-launch-1-race");
  std::string path;
  ASSERT_TRUE(ObjectPath(name, path));
  NamedEvent event;
  ASSERT_TRUE(event.Create(name));
  // The bootstrap ends (its end of the FIFO closes) after the launcher's open, before its write.
  ActionAt close_creator{FaultCall::kWrite, 1, [&] { event.Close(); }};
  bool signalled;
  {
    ScopedFaultHook hook(close_creator);
    signalled = SignalNamedEvent(name);
  }
  EXPECT_EQ(close_creator.seen, 1);
  EXPECT_FALSE(signalled);

  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
  sigset_t mask_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGPIPE), sigismember(&mask_before, SIGPIPE));
  sigaction(SIGPIPE, &previous_action, nullptr);
  unlink(path.c_str());
}

// The object directory swapped for a link to another private directory after it was checked:
// the objects are still made in (and removed from) the directory that was checked.
TEST(ObjectDirectoryTest, ObjectsAreMadeInTheDirectoryThatWasCheckedEvenWhenItIsSwapped) {
  ScopedTempDir runtime;
  ScopedTempDir elsewhere;
  ScopedRuntimeDir scoped(runtime.path());
  const std::string directory = runtime.Join("vornix");
  const std::string moved = runtime.Join("vornix-checked");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(elsewhere.path().c_str(), 0700), 0);
  auto swap = [&] {
    ASSERT_EQ(rename(directory.c_str(), moved.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), directory.c_str()), 0) << std::strerror(errno);
  };
  auto put_back = [&] {
    ASSERT_EQ(unlink(directory.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(rename(moved.c_str(), directory.c_str()), 0) << std::strerror(errno);
  };

  // The lock file: swapped right before it is opened (the second open, after the directory's).
  NamedMutex mutex;
  {
    ActionAt swap_before_lock{FaultCall::kOpen, 2, swap};
    ScopedFaultHook hook(swap_before_lock);
    ASSERT_TRUE(mutex.Open(EventName("VornixMicroClient-state-1")));
    EXPECT_EQ(swap_before_lock.seen, 2);
  }
  EXPECT_EQ(Entries(moved), (std::vector<std::string>{"VornixMicroClient-state-1",
                                                      "VornixMicroClient-state-1.gate"}));
  EXPECT_TRUE(Entries(elsewhere.path()).empty());
  put_back();

  // The FIFO: swapped right before it is made; closing it removes that one and no other.
  const std::string event_name = EventName("VornixMicroClient-launch-1-swap");
  NamedEvent event;
  {
    ActionAt swap_before_fifo{FaultCall::kCreateEvent, 1, swap};
    ScopedFaultHook hook(swap_before_fifo);
    ASSERT_TRUE(event.Create(event_name));
  }
  EXPECT_EQ(Entries(moved).size(), 3u);
  EXPECT_TRUE(Entries(elsewhere.path()).empty());
  // A FIFO of the same name where the name now leads must survive the close.
  ASSERT_EQ(mkfifo(elsewhere.Join("VornixMicroClient-launch-1-swap").c_str(), 0600), 0);
  event.Close();
  EXPECT_EQ(Entries(moved), (std::vector<std::string>{"VornixMicroClient-state-1",
                                                      "VornixMicroClient-state-1.gate"}));
  EXPECT_EQ(Entries(elsewhere.path()), std::vector<std::string>{"VornixMicroClient-launch-1-swap"});
  put_back();
}

}  // namespace
}  // namespace vornix::platform
