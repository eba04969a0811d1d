// Figures of the launcher hand-off: how long LaunchVersion takes from its call until the
// launcher's main runs, and from the launcher's signal until LaunchVersion returns (goal < 1 ms).
//
// The program is its own launcher: copied into a temporary install as versions/1/launcher.exe,
// it notes its start and the moment just before it signals in a shared mapping of the file
// timing.bin beside it, signals, and exits.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launch/launch.h"
#include "launch/launcher_ready.h"

namespace {

constexpr int kRuns = 500;
constexpr char kTimingFile[] = "timing.bin";

uint64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

// Two slots: the launcher's start and the time just before it signals.
uint64_t* MapTiming(const std::string& path, bool create) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
  if (fd < 0) return nullptr;
  if (create && ftruncate(fd, 2 * sizeof(uint64_t)) != 0) {
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, 2 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return map == MAP_FAILED ? nullptr : static_cast<uint64_t*>(map);
}

int LauncherMain(uint64_t start_ns) {
  // The working directory is the version directory.
  uint64_t* timing = MapTiming(kTimingFile, false);
  if (timing == nullptr) return 2;
  std::atomic_ref<uint64_t>(timing[0]).store(start_ns);
  std::atomic_ref<uint64_t>(timing[1]).store(MonotonicNs());
  return vornix::ReportLauncherReady() ? 0 : 3;
}

struct Figures {
  double median;
  double p90;
  double max;
};

Figures Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}

void Print(const char* what, const Figures& figures) {
  std::printf("%-48s median %8.1f us   p90 %8.1f us   max %8.1f us\n", what, figures.median,
              figures.p90, figures.max);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t start_ns = MonotonicNs();
  if (argc >= 1 && std::string_view(argv[0]).ends_with("/launcher.exe")) {
    return LauncherMain(start_ns);
  }

  char base[] = "/tmp/vornix-bench-launch-XXXXXX";
  if (mkdtemp(base) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string root = std::string(base) + "/install root";
  std::string runtime = std::string(base) + "/runtime";
  std::string version_directory = root + "/versions/1";
  std::error_code error;
  std::filesystem::create_directories(version_directory, error);
  std::filesystem::create_directories(runtime, error);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
  std::filesystem::copy_file("/proc/self/exe", version_directory + "/launcher.exe", error);
  std::filesystem::permissions(version_directory + "/launcher.exe", std::filesystem::perms(0755),
                               error);
  if (error) {
    std::fprintf(stderr, "setting up %s: %s\n", base, error.message().c_str());
    return 1;
  }
  // A private object directory, so that the figures never touch the user's real one.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  uint64_t* timing = MapTiming(version_directory + "/" + kTimingFile, true);
  if (timing == nullptr) {
    std::perror("timing map");
    return 1;
  }

  std::vector<double> to_start;
  std::vector<double> signal_to_return;
  std::vector<double> whole;
  for (int run = 0; run < kRuns; ++run) {
    std::atomic_ref<uint64_t>(timing[0]).store(0);
    std::atomic_ref<uint64_t>(timing[1]).store(0);
    uint64_t before = MonotonicNs();
    bool ready = vornix::LaunchVersion(root, 1, false);
    uint64_t after = MonotonicNs();
    uint64_t launcher_start = std::atomic_ref<uint64_t>(timing[0]).load();
    uint64_t launcher_signal = std::atomic_ref<uint64_t>(timing[1]).load();
    // The launcher exits right after its signal; reap it so that no zombies pile up.
    while (waitpid(-1, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!ready || launcher_start == 0 || launcher_signal == 0) {
      std::fprintf(stderr, "run %d: the hand-off failed\n", run);
      return 1;
    }
    to_start.push_back(static_cast<double>(launcher_start - before) / 1000.0);
    signal_to_return.push_back(static_cast<double>(after - launcher_signal) / 1000.0);
    whole.push_back(static_cast<double>(after - before) / 1000.0);
  }

  std::printf("%d hand-offs to a launcher that signals at once\n", kRuns);
  Print("LaunchVersion called -> launcher's main runs", Summarise(to_start));
  Print("launcher signals -> LaunchVersion returns", Summarise(signal_to_return));
  Print("whole LaunchVersion", Summarise(whole));
  munmap(timing, 2 * sizeof(uint64_t));
  std::filesystem::remove_all(base, error);
  return 0;
}
