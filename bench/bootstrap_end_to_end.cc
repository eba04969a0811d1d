// The whole bootstrap process on the common path (valid state, current version verified, a
// launcher that signals at once) beside what a user could run by hand over the same files: one
// `openssl dgst -sha256` over all of them, and eight at once over eighths; with the page cache
// warm and dropped before each run. Then the same start pinned to one CPU against a bootstrap
// built from another commit (--baseline PATH), and a version of four small files for start-up
// time and peak memory.
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fs/path.h"
#include "support/version_fixture.h"

namespace {

namespace fs = std::filesystem;
using vornix::bench::FileList;

// Builds a signed install per fixture under one base directory, times several ways of getting
// through its files, prints the rows, and deletes the install before the next fixture is made.
// After the fixtures, a tiny install isolates start-up cost. The helpers here only pin the CPU and
// print the memory verdict; the control flow is all in main. A version that cannot be written or a
// timing pass that fails ends the run with exit code 1, and a bad command line with 2. A missed
// goal is printed but does not change the exit code.
void PrintPeak(const char* what, long kib) {
  if (kib < 0) {
    std::printf("  peak resident memory of %s: not measured (needs /usr/bin/time)\n", what);
    return;
  }
  std::printf("  peak resident memory of %s: %ld KiB (goal under 8192 KiB): %s\n", what, kib,
              kib < 8192 ? "met" : "NOT MET");
}

// Saves the current CPU mask in saved before narrowing it, so the caller can restore it
// afterwards. Child processes inherit the mask, which is how pinning this process pins the
// bootstraps it starts. Returns false if the CPU is not one this process may use.
bool PinToCpu(int cpu, cpu_set_t& saved) {
  if (sched_getaffinity(0, sizeof(saved), &saved) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof(one), &one) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string baseline;
  if (argc == 3 && std::strcmp(argv[1], "--baseline") == 0) {
    baseline = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--baseline PATH-OF-ANOTHER-vornix-bootstrap]\n", argv[0]);
    return 2;
  }
  // Checked before the fixtures are written, so that a mistyped path fails at once and not after
  // the long measurements.
  if (!baseline.empty() && access(baseline.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s is not a program\n", baseline.c_str());
    return 2;
  }
  vornix::bench::BenchDir base;
  vornix::bench::UsePrivateRuntimeDirectory(base.path());
  const std::string bootstrap = vornix::bench::BinDir() + "/vornix-bootstrap";
  const std::string ready = vornix::bench::ReadFile(vornix::bench::BinDir() + "/vornix-ready");

  const bool cold = vornix::bench::CanDropCaches();
  std::printf("CPUs available: %ld; load average at start: ", sysconf(_SC_NPROCESSORS_ONLN));
  // The shell command below writes straight to the same descriptor. Without this flush, redirected
  // output could show the load figures ahead of their label.
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");
  if (!cold) std::printf("cold rows skipped: the page cache cannot be dropped here (not root)\n");

  int fixture_number = 0;
  for (const vornix::bench::Fixture& fixture : vornix::bench::VersionFixtures()) {
    const std::string root = vornix::JoinPath(base.path(), std::to_string(++fixture_number));
    vornix::bench::MakeInstall(root, bootstrap, "vornix-bootstrap");
    const std::string version = vornix::VersionDirectory(root, 2);
    if (!vornix::bench::WriteSignedVersion(version, 2, fixture.files, ready)) return 1;
    chmod(vornix::JoinPath(version, "launcher.exe").c_str(), 0755);
    const uint64_t total = vornix::bench::TotalBytes(fixture.files);
    vornix::bench::OpensslRows openssl(version, fixture.files, root);
    const std::string program = vornix::JoinPath(root, "vornix-bootstrap");
    // A negative result from RunBootstrap means failure; the elapsed time itself is dropped here
    // because TimeRows does its own timing.
    auto start = [&] { return vornix::bench::RunBootstrap(program) >= 0; };
    const std::string large =
        fixture.large_file.empty() ? "" : vornix::JoinPath(version, fixture.large_file);
    for (bool dropped : {false, true}) {
      if (dropped && !cold) continue;
      const int runs = dropped ? 5 : 7;
      // The order matters: labels below names these rows by position, and the optional fourth row
      // is added to both lists under the same condition.
      std::vector<std::function<bool()>> rows = {start, [&] { return openssl.One(); },
                                                 [&] { return openssl.Eight(); }};
      // Declared outside the if because the lambda holds it by reference and runs later, inside
      // TimeRows. With no large file the string is built but never run.
      std::string command = "openssl dgst -sha256 '" + large + "' >/dev/null";
      if (!large.empty()) rows.push_back([&] { return std::system(command.c_str()) == 0; });
      std::vector<double> times = vornix::bench::TimeRows(runs, dropped, rows);
      if (times.empty()) return 1;
      std::vector<const char*> labels = {"bootstrap, whole process",
                                         "one openssl dgst over all files",
                                         "8 openssl dgst at once, an eighth each"};
      if (!large.empty()) labels.push_back("openssl dgst of the 512 MiB file alone");
      vornix::bench::PrintComparison(fixture, dropped, runs, labels, times, 2);
    }

    // Only fixtures without a large file are compared. The baseline is installed beside this
    // bootstrap in the same root under another name, so both start against the same version.
    if (!baseline.empty() && fixture.large_file.empty()) {
      vornix::bench::MakeInstall(root, baseline, "vornix-bootstrap-baseline");
      const std::string other = vornix::JoinPath(root, "vornix-bootstrap-baseline");
      cpu_set_t saved;
      if (!PinToCpu(0, saved)) return 1;
      std::vector<double> ours_times, baseline_times;
      // An untimed start after pinning, so that the first timed sample does not carry the cost of
      // settling on CPU 0.
      vornix::bench::RunBootstrap(program);
      // Alternating the two programs spreads drift in load or clock speed over both sets of
      // samples, where two separate blocks would charge it to one of them.
      for (int i = 0; i < 7; ++i) {
        ours_times.push_back(vornix::bench::RunBootstrap(program));
        baseline_times.push_back(vornix::bench::RunBootstrap(other));
      }
      // Without this, the eight parallel openssl processes of the next fixture would inherit the
      // mask and share one CPU.
      sched_setaffinity(0, sizeof(saved), &saved);
      double ours = vornix::bench::Median(ours_times);
      double before = vornix::bench::Median(baseline_times);
      std::printf("%s, warm, pinned to CPU 0, median of 7, alternating:\n", fixture.name);
      vornix::bench::PrintRow("this bootstrap", ours, total, before);
      vornix::bench::PrintRow("the baseline bootstrap", before, total, before);
      // A positive percentage means this bootstrap is slower: 102 ms against 100 ms prints +2.0%
      // and meets the goal, 104 ms prints +4.0% and does not.
      std::printf("  goal: within 3%% of the baseline: %s (%+.1f%%)\n",
                  ours <= before * 1.03 ? "met" : "NOT MET", (ours / before - 1) * 100);
    }
    PrintPeak("a verifying start, page cache warm", vornix::bench::PeakResidentKib(program, root));
    // The fixtures are large: each goes as soon as it has been measured.
    std::error_code error;
    fs::remove_all(root, error);
  }

  const std::string small = vornix::JoinPath(base.path(), "small");
  vornix::bench::MakeInstall(small, bootstrap, "vornix-bootstrap");
  // The listed sizes come to 12288 bytes, so hashing hardly counts and the median mostly shows the
  // cost of starting.
  const FileList files = {{"launcher.exe", 0},
                          {"resources/app.asar", 4096},
                          {"updater.exe", 4096},
                          {"vornix.tarnwick.exe", 4096}};
  if (!vornix::bench::WriteSignedVersion(vornix::VersionDirectory(small, 2), 2, files, ready)) {
    return 1;
  }
  chmod(vornix::JoinPath(vornix::VersionDirectory(small, 2), "launcher.exe").c_str(), 0755);
  std::vector<double> small_times;
  const std::string small_program = vornix::JoinPath(small, "vornix-bootstrap");
  for (int i = 0; i < 101; ++i) {
    double seconds = vornix::bench::RunBootstrap(small_program);
    // A failed start is negative and would pull the median down, so it ends the run instead of
    // being recorded.
    if (seconds < 0) return 1;
    small_times.push_back(seconds);
  }
  std::printf("4 small files: bootstrap median %.2f ms (goal < 10 ms)\n",
              vornix::bench::Median(small_times) * 1000);
  PrintPeak("a start of 4 small files", vornix::bench::PeakResidentKib(small_program, small));
  return 0;
}
