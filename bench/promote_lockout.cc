// Whether a promote of a large version locks starts out: `vornix-state promote` of a version of
// 1 GiB (--gib G) runs pinned to one CPU (--cpu N, by default the last this process may use), and
// three starts of the real bootstrap, pinned to the same CPU, begin while it hashes. Each start
// must exit with 0, well inside the state lock's wait of 5 s; the figures are the promote's time,
// and when each start began and how long it took. --state PATH times another build's
// vornix-state (one that hashes under the lock) the same way.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fs/path.h"
#include "support/version_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts argv pinned to cpu; its pid, or -1.
pid_t StartPinned(const std::vector<std::string>& args, int cpu) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code of pid, -1 when it did not exit.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int LastCpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) last = cpu;
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  int cpu = LastCpu();
  double gib = 1;
  std::string state_tool = vornix::bench::BinDir() + "/vornix-state";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--cpu") {
      cpu = std::atoi(argv[i + 1]);
    } else if (option == "--gib") {
      gib = std::atof(argv[i + 1]);
    } else if (option == "--state") {
      state_tool = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: bench-promote-lockout [--cpu N] [--gib G] [--state PATH]\n");
      return 2;
    }
  }
  vornix::bench::BenchDir dir;
  vornix::bench::UsePrivateRuntimeDirectory(dir.path());
  const std::string root = vornix::JoinPath(dir.path(), "install");
  const std::string bin = vornix::bench::BinDir();
  vornix::bench::MakeInstall(root, bin + "/vornix-bootstrap", "vornix-bootstrap");
  const std::string ready = vornix::bench::ReadFile(bin + "/vornix-ready");
  // Listed in lower-cased byte order, as a manifest must be.
  const vornix::bench::FileList small = {{"launcher.exe", 0},
                                         {"resources/app.asar", 4096},
                                         {"updater.exe", 4096},
                                         {"vornix.tarnwick.exe", 4096}};
  const uint64_t bytes = static_cast<uint64_t>(gib * 1024 * 1024 * 1024);
  // The large version in 64 files, as a game's archives are split.
  vornix::bench::FileList large = small;
  for (int i = 0; i < 64; ++i) {
    large.emplace_back("resources/pak" + std::to_string(i) + ".bin", bytes / 64);
  }
  std::sort(large.begin(), large.end());
  for (const auto& [sequence, files] : {std::pair{2, small}, std::pair{5, large}}) {
    const std::string version = vornix::VersionDirectory(root, sequence);
    if (!vornix::bench::WriteSignedVersion(version, sequence, files, ready)) return 1;
    chmod(vornix::JoinPath(version, "launcher.exe").c_str(), 0755);
  }

  std::printf("promote of %.2f GiB with %s on CPU %d, three starts on the same CPU during it\n",
              gib, state_tool.c_str(), cpu);
  const Clock::time_point start = Clock::now();
  const pid_t promote = StartPinned({state_tool, "promote", root, "5"}, cpu);
  struct Start {
    double began = 0;
    double took = 0;
    int exit_code = -1;
  };
  std::vector<Start> starts;
  std::vector<std::thread> threads;
  starts.resize(3);
  const double offsets[] = {0.05, 0.2, 0.4};
  for (size_t i = 0; i < starts.size(); ++i) {
    threads.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::duration<double>(offsets[i]));
      starts[i].began = Since(start);
      const pid_t pid = StartPinned({root + "/vornix-bootstrap"}, cpu);
      starts[i].exit_code = Wait(pid);
      starts[i].took = Since(start) - starts[i].began;
    });
  }
  const int promote_code = Wait(promote);
  const double promote_seconds = Since(start);
  for (std::thread& thread : threads) thread.join();
  std::printf("promote: exit %d after %.3f s\n", promote_code, promote_seconds);
  bool all_zero = promote_code == 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    std::printf("start %zu: began at %.3f s (%s the promote), exit %d after %.3f s\n", i + 1,
                starts[i].began, starts[i].began < promote_seconds ? "during" : "after",
                starts[i].exit_code, starts[i].took);
    all_zero = all_zero && starts[i].exit_code == 0;
  }
  std::printf("%s\n", all_zero ? "every start exited with 0" : "a start or the promote failed");
  return all_zero ? 0 : 1;
}
