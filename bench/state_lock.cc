// Figures of the state lock: an uncontended take and release, the CPU used while waiting for a
// lock that another process holds, how far the time-out overshoots, and how soon a waiter wakes
// after the holder lets go.

#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/state_lock.h"

namespace {

constexpr char kRoot[] = "/games/bench-state-lock";

int64_t MonotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t ProcessCpuNs() {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A forked holder: takes the lock, reports on `ready`, keeps the lock until `release` has a byte
// (or is closed), then writes the monotonic time just before it unlocks to `released`.
struct Holder {
  pid_t pid = -1;
  int release = -1;
  int ready = -1;
};

bool StartHolder(Holder& holder) {
  int release_pipe[2];
  int ready_pipe[2];
  if (pipe(release_pipe) != 0 || pipe(ready_pipe) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(release_pipe[1]);
    close(ready_pipe[0]);
    int64_t released_at = 0;
    {
      vornix::StateLock lock("state", kRoot, vornix::kStateLockTimeoutMs);
      if (!lock.IsHeld()) _exit(2);
      char byte = 'L';
      if (write(ready_pipe[1], &byte, 1) != 1) _exit(3);
      struct pollfd in = {release_pipe[0], POLLIN, 0};
      poll(&in, 1, 60'000);
      released_at = MonotonicNs();
    }
    if (write(ready_pipe[1], &released_at, sizeof(released_at)) != sizeof(released_at)) _exit(4);
    _exit(0);
  }
  close(release_pipe[0]);
  close(ready_pipe[1]);
  holder.pid = pid;
  holder.release = release_pipe[1];
  holder.ready = ready_pipe[0];
  char byte = 0;
  return read(holder.ready, &byte, 1) == 1 && byte == 'L';
}

int64_t StopHolder(Holder& holder) {
  char byte = 'U';
  int64_t released_at = 0;
  if (write(holder.release, &byte, 1) != 1 ||
      read(holder.ready, &released_at, sizeof(released_at)) != sizeof(released_at)) {
    released_at = 0;
  }
  close(holder.release);
  close(holder.ready);
  waitpid(holder.pid, nullptr, 0);
  return released_at;
}

}  // namespace

int main() {
  // A private object directory, so that the figures never meet a real install's lock.
  std::string runtime = "/tmp/vornix-bench-XXXXXX";
  if (mkdtemp(runtime.data()) == nullptr) return 1;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  constexpr int kUncontendedRounds = 20'000;
  std::vector<double> take_us;
  take_us.reserve(kUncontendedRounds);
  for (int i = 0; i < kUncontendedRounds; ++i) {
    int64_t start = MonotonicNs();
    {
      vornix::StateLock lock("state", kRoot, vornix::kStateLockTimeoutMs);
      if (!lock.IsHeld()) return 1;
    }
    take_us.push_back((MonotonicNs() - start) / 1e3);
  }
  std::printf("uncontended take and release: median %.2f us (goal < 50 us), %d rounds\n",
              Median(take_us), kUncontendedRounds);

  Holder holder;
  if (!StartHolder(holder)) return 1;
  constexpr unsigned kWaitMs = 5000;
  const int64_t cpu_start = ProcessCpuNs();
  const int64_t wall_start = MonotonicNs();
  bool held;
  {
    vornix::StateLock lock("state", kRoot, kWaitMs);
    held = lock.IsHeld();
  }
  const int64_t wall = MonotonicNs() - wall_start;
  const int64_t cpu = ProcessCpuNs() - cpu_start;
  StopHolder(holder);
  if (held) return 1;
  std::printf("wait for a held lock: %.3f ms CPU in %.1f ms, %.4f %% of a core (goal < 1 %%)\n",
              cpu / 1e6, wall / 1e6, 100.0 * static_cast<double>(cpu) / static_cast<double>(wall));
  std::printf("time-out overshoot: %.3f ms (goal < 50 ms)\n", (wall - kWaitMs * 1'000'000LL) / 1e6);

  constexpr int kReleaseRounds = 50;
  std::vector<double> latency_us;
  for (int i = 0; i < kReleaseRounds; ++i) {
    if (!StartHolder(holder)) return 1;
    // The holder lets go while this process is blocked in the wait below.
    pid_t releaser = fork();
    if (releaser == 0) {
      usleep(20'000);
      char byte = 'U';
      _exit(write(holder.release, &byte, 1) == 1 ? 0 : 1);
    }
    int64_t returned_at;
    {
      vornix::StateLock lock("state", kRoot, kWaitMs);
      returned_at = MonotonicNs();
      if (!lock.IsHeld()) return 1;
    }
    waitpid(releaser, nullptr, 0);
    int64_t released_at = 0;
    if (read(holder.ready, &released_at, sizeof(released_at)) != sizeof(released_at)) return 1;
    close(holder.release);
    close(holder.ready);
    waitpid(holder.pid, nullptr, 0);
    latency_us.push_back((returned_at - released_at) / 1e3);
  }
  std::printf("release to waiter's return: median %.1f us, max %.1f us (goal < 20 ms), %d rounds\n",
              Median(latency_us), *std::max_element(latency_us.begin(), latency_us.end()),
              kReleaseRounds);

  std::error_code error;
  std::filesystem::remove_all(runtime, error);
  return 0;
}
