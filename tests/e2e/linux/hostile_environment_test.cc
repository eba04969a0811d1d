// The real bootstrap started by a parent that leaves it a hostile process environment: whatever
// it inherits, it reports only by its exit code (0 or 1), prints nothing and leaves the state
// files whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fs/path.h"
#include "platform/named_objects.h"
#include "state/state_record.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "sync/object_name.h"
#include "sync/state_lock.h"

extern char** environ;

namespace vornix::testing {
namespace {

// Sets up this process as args[0] says, then execs args[1..] in its place; 120 when the set-up
// or the exec fails.
VORNIX_CHILD_MODE(hostile_exec) {
  const std::string setup = args.at(0);
  const std::string value = args.size() > 2 ? args.at(1) : "";
  std::vector<std::string> command(args.begin() + (args.size() > 2 ? 2 : 1), args.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  rlim_t address_space_limit = 0;

  if (setup == "file-size-limit-0") {
    const rlimit limit = {0, 0};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 120;
  } else if (setup == "address-space-limit") {
    // Set just before the exec, below: this test program already maps more than the limit, so
    // an allocation of its own after it would fail here instead of in the bootstrap.
    address_space_limit = std::stoull(value);
  } else if (setup == "realtime-signals-blocked-and-pending") {
    sigset_t realtime;
    sigemptyset(&realtime);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
      sigaddset(&realtime, signal_number);
    if (sigprocmask(SIG_BLOCK, &realtime, nullptr) != 0) return 120;
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
      kill(getpid(), signal_number);
  } else if (setup == "launcher-event-twice") {
    environment.push_back("VORNIX_LAUNCHER_EVENT=Local\\stale-first");
    environment.push_back("VORNIX_LAUNCHER_EVENT=Local\\stale-second");
  } else if (setup == "sigchld-sigpipe-sigterm-ignored") {
    for (int signal_number : {SIGCHLD, SIGPIPE, SIGTERM}) {
      if (signal(signal_number, SIG_IGN) == SIG_ERR) return 120;
    }
  } else if (setup == "standard-descriptors-closed") {
    close(0);
    close(1);
    close(2);
  } else if (setup == "umask") {
    umask(static_cast<mode_t>(std::stoul(value, nullptr, 8)));
  } else if (setup != "none") {
    return 120;
  }

  std::vector<char*> raw_argv;
  for (std::string& arg : command) raw_argv.push_back(arg.data());
  raw_argv.push_back(nullptr);
  std::vector<char*> raw_environment;
  for (std::string& entry : environment) raw_environment.push_back(entry.data());
  raw_environment.push_back(nullptr);
  if (address_space_limit != 0) {
    const rlimit limit = {address_space_limit, address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 120;
  }
  execve(raw_argv[0], raw_argv.data(), raw_environment.data());
  return 120;
}

// What a first start saves on an install whose highest signed version is 2: the defaults with
// highest raised to 2.
std::string RecoveredStateFile() {
  std::string file;
  EXPECT_TRUE(FormatStateFile(StateRecord{1, 0, 0, 0, 2, 0}, file));
  return file;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class HostileEnvironmentTest : public InstallFixture {
 protected:
  // Runs the installed bootstrap under the set-up and checks that it printed nothing.
  int RunHostile(const std::string& setup, const std::string& value = "",
                 const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> args = {setup};
    if (!value.empty()) args.push_back(value);
    args.push_back(JoinPath(root(), "vornix-bootstrap"));
    CaptureOptions options;
    options.environment = environment;
    options.include_standard_error = true;
    options.timeout_ms = 30000;
    const CapturedResult result = RunCapturingOutput(ChildArgv("hostile_exec", args), options);
    EXPECT_EQ(result.output, "") << setup << " " << value;
    return result.exit_code;
  }

  bool Exists(const std::string& name) const { return PathExists(JoinPath(root(), name)); }
  static bool PathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  }
};

TEST_F(HostileEnvironmentTest, EveryInheritedEnvironmentEndsInZeroOrOneWithoutOutput) {
  const std::string openssl_config = JoinPath(root(), "openssl-hostile.cnf");
  WriteFileOrDie(openssl_config,
                 "openssl_conf = openssl_init\n"
                 "[openssl_init]\n"
                 "alg_section = evp_properties\n"
                 "[evp_properties]\n"
                 "default_properties = provider=nonexistent\n");
  // Opening this FIFO for reading would block for good: a bootstrap that reads its
  // configuration runs into the time limit.
  const std::string openssl_fifo = JoinPath(root(), "openssl-fifo.cnf");
  ASSERT_EQ(mkfifo(openssl_fifo.c_str(), 0600), 0) << std::strerror(errno);

  enum class Install {
    kCurrentTwo,    // state.txt with current 2, version 2 signs and passes
    kFresh,         // no state files at all: the first start recovers and saves the defaults
    kLockBusyOnce,  // as kCurrentTwo, the state lock held by another process for a second
  };
  struct Row {
    const char* setup;
    std::string value;
    std::map<std::string, std::string> environment;
    Install install;
    int exit_code;
    size_t launches_of_two;
    size_t launches_of_one;
  };
  const Row rows[] = {
      {"none", "", {{"OPENSSL_CONF", openssl_config}}, Install::kCurrentTwo, 0, 1, 0},
      {"none", "", {{"OPENSSL_CONF", openssl_fifo}}, Install::kCurrentTwo, 0, 1, 0},
      {"none", "", {{"OPENSSL_CONF", openssl_config}}, Install::kFresh, 0, 0, 1},
      {"file-size-limit-0", "", {}, Install::kFresh, 1, 0, 0},
      {"realtime-signals-blocked-and-pending", "", {}, Install::kLockBusyOnce, 0, 1, 0},
      {"launcher-event-twice", "", {}, Install::kCurrentTwo, 0, 1, 0},
      {"sigchld-sigpipe-sigterm-ignored", "", {}, Install::kCurrentTwo, 0, 1, 0},
      {"standard-descriptors-closed", "", {}, Install::kFresh, 0, 0, 1},
      {"umask", "0277", {}, Install::kFresh, 0, 0, 1},
      {"umask", "0477", {}, Install::kFresh, 0, 0, 1},
  };
  AddVersion(2, "signal");
  const std::string lock_path = [&] {
    std::string path;
    EXPECT_TRUE(platform::ObjectPath(ObjectName("state", root()), path));
    return path;
  }();
  std::string object_directory;
  ASSERT_TRUE(platform::ObjectDirectory(object_directory));

  for (const Row& row : rows) {
    const std::string trace =
        std::string(row.setup) + " " + row.value +
        (row.environment.empty() ? "" : " OPENSSL_CONF=" + row.environment.begin()->second);
    SCOPED_TRACE(trace);
    for (const char* name : {"state.txt", "state.bak", "state.new", "state.bak.new"})
      unlink(JoinPath(root(), name).c_str());
    for (uint64_t sequence : {1, 2})
      unlink(JoinPath(VersionDir(sequence), "launcher-record.txt").c_str());
    // Each row meets the object directory as a first start would.
    unlink(lock_path.c_str());
    rmdir(object_directory.c_str());
    if (row.install != Install::kFresh) WriteState(StateRecord{2, 1, 0, 0, 2, 0});
    const std::string state_before =
        row.install == Install::kFresh ? "" : ReadFileOrDie(StatePath());

    std::thread holder;
    if (row.install == Install::kLockBusyOnce) {
      auto lock = std::make_shared<StateLock>("state", root(), 1000);
      ASSERT_TRUE(lock->IsHeld());
      holder = std::thread([lock]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        lock.reset();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    const int exit_code = RunHostile(row.setup, row.value, row.environment);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (holder.joinable()) holder.join();

    EXPECT_EQ(exit_code, row.exit_code);
    EXPECT_EQ(Launches(2).size(), row.launches_of_two);
    EXPECT_EQ(Launches(1).size(), row.launches_of_one);
    for (const char* leftover : {"state.new", "state.bak.new"})
      EXPECT_FALSE(Exists(leftover)) << leftover;
    if (row.install == Install::kFresh && row.exit_code == 0) {
      EXPECT_EQ(ReadFileOrDie(StatePath()), RecoveredStateFile());
      EXPECT_EQ(ReadFileOrDie(BackupPath()), RecoveredStateFile());
      // The next start must read them back, whatever the umask took from group and other.
      EXPECT_EQ(ModeOf(StatePath()) & 0600u, 0600u);
      EXPECT_EQ(ModeOf(BackupPath()) & 0600u, 0600u);
    } else if (row.install == Install::kFresh) {
      EXPECT_FALSE(Exists("state.txt"));
      EXPECT_FALSE(Exists("state.bak"));
    } else {
      EXPECT_EQ(ReadFileOrDie(StatePath()), state_before);
    }
    if (row.install == Install::kLockBusyOnce) {
      // The pending wake-up signals did not end the wait early: it lasted until the release.
      EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    }
    // The object directory and the lock file have their own modes whatever the umask.
    EXPECT_EQ(ModeOf(object_directory), 0700u);
    EXPECT_EQ(ModeOf(lock_path), 0600u);

    std::vector<LauncherRecord> launches = Launches(row.launches_of_two > 0 ? 2 : 1);
    if (launches.empty()) continue;
    LauncherRecord& record = launches.front();
    EXPECT_EQ(record["event_entries"], "1");
    EXPECT_EQ(record["event"].find("Local\\VornixMicroClient-launch-"), 0u) << record["event"];
    std::map<int, std::string> null_descriptors = {
        {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    EXPECT_EQ(RecordedDescriptors(record), null_descriptors);
    EXPECT_EQ(std::stoull(record["sigblk"], nullptr, 16), 0u) << record["sigblk"];
    // Every disposition is the default but the C library's own two signals, 32 and 33, which
    // its spawn leaves ignored.
    EXPECT_EQ(std::stoull(record["sigign"], nullptr, 16) & ~0x180000000ULL, 0u) << record["sigign"];
  }
}

// Memory that runs out at any point of a start with a large manifest: every limit ends in 0 or 1
// without a word, and enough memory starts the version.
TEST_F(HostileEnvironmentTest, AddressSpaceLimitsEndInZeroOrOneWithoutOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#else
  VersionFiles files = RequiredVersionFiles(2);
  files["launcher.exe"] = ReadFileOrDie(JoinPath(BinDir(), "test-launcher"));
  for (int i = 0; i < 4000; ++i)
    files["data/file-" + std::to_string(i) + ".bin"] = std::to_string(i);
  SignedVersionOptions options;
  options.private_key_path = E2ePrivateKeyPath();
  WriteSignedVersion(root(), 2, files, options);
  InstallTestLauncher(VersionDir(2), "signal");
  WriteState(StateRecord{2, 1, 0, 0, 2, 0});
  const std::string state_before = ReadFileOrDie(StatePath());

  // Below some limit the dynamic loader itself cannot map the image's libraries and says so
  // before any of the bootstrap's code runs; the rows start at the smallest limit at which a
  // rejected command line ends quietly, and go up in small steps past the first start.
  rlim_t floor = 0;
  for (rlim_t bytes = 4 << 20; bytes <= (64 << 20) && floor == 0; bytes += 256 << 10) {
    CaptureOptions options;
    options.include_standard_error = true;
    const CapturedResult probe = RunCapturingOutput(
        ChildArgv("hostile_exec", {"address-space-limit", std::to_string(bytes),
                                   JoinPath(root(), "vornix-bootstrap"), "--not-accepted"}),
        options);
    if (probe.exit_code == 1 && probe.output.empty()) floor = bytes;
  }
  ASSERT_NE(floor, 0u) << "no address-space limit up to 64 MiB lets the bootstrap start";

  int zeros = 0;
  int ones = 0;
  std::string codes;
  for (int step = 0; step < 64; ++step) {
    const rlim_t bytes = floor + static_cast<rlim_t>(step) * (128 << 10);
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    unlink(JoinPath(VersionDir(2), "launcher-record.txt").c_str());
    const int exit_code = RunHostile("address-space-limit", std::to_string(bytes));
    EXPECT_TRUE(exit_code == 0 || exit_code == 1) << exit_code;
    (exit_code == 0 ? zeros : ones) += 1;
    codes += std::to_string(exit_code);
    EXPECT_EQ(ReadFileOrDie(StatePath()), state_before);
    EXPECT_FALSE(Exists("state.new"));
  }
  EXPECT_GE(zeros, 1);
  std::printf("address-space limits from %llu KiB in 128 KiB steps: %s (%d started, %d ended 1)\n",
              static_cast<unsigned long long>(floor >> 10), codes.c_str(), zeros, ones);
#endif
}

}  // namespace
}  // namespace vornix::testing
