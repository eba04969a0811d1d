// Times VerifyVersion in this process on the two versions the start is measured with (2000 files
// of 512 KiB; one file of 512 MiB with 1000 of 64 KiB), on every available CPU and on one,
// beside one `openssl dgst -sha256` over the same files and eight of them at once over eighths,
// with the page cache warm and dropped before each run; `openssl speed` gives one core's limit.
// Then FindHighestVerifiedVersion over 1000 signed version directories.
//
// The versions are signed with the development key, which the benchmarks' resource table holds
// unless the build embeds another key (then the check fails and this says so).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/manifest.h"
#include "manifest/signed_manifest.h"
#include "manifest/version_check.h"
#include "platform/cpu.h"
#include "support/version_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScanDirectories = 1000;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double MedianSeconds(int runs, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!run()) return -1;
    times.push_back(Seconds(Clock::now() - start));
  }
  return vornix::bench::Median(times);
}

// `openssl speed` prints the rate in thousands of bytes per second for each block size.
double OpenSslSpeedBytesPerSecond() {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen("openssl speed -seconds 3 -evp sha256 -bytes 65536 2>/dev/null", "r"), &pclose);
  if (pipe == nullptr) return -1;
  char line[512];
  double rate = -1;
  while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
    char name[64];
    double kilobytes = 0;
    if (std::sscanf(line, "%63s %lfk", name, &kilobytes) == 2 && std::string(name) == "sha256") {
      rate = kilobytes * 1000;
    }
  }
  return rate;
}

int Fail(const char* what) {
  std::fprintf(stderr, "bench-verify-version: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  vornix::bench::BenchDir bench_dir;
  const std::string root = bench_dir.path();
  const bool cold = vornix::bench::CanDropCaches();
  std::printf("CPUs available: %zu; load average at start: ",
              vornix::platform::AvailableCpuCount());
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");
  if (!cold) std::printf("cold rows skipped: the page cache cannot be dropped here (not root)\n");

  int fixture_number = 0;
  for (const vornix::bench::Fixture& fixture : vornix::bench::VersionFixtures()) {
    const std::string install = vornix::JoinPath(root, std::to_string(++fixture_number));
    const std::string version = vornix::VersionDirectory(install, 2);
    if (!vornix::bench::WriteSignedVersion(version, 2, fixture.files)) {
      return Fail("cannot write the version");
    }
    if (!vornix::VerifyVersion(install, 2)) {
      return Fail("the version does not verify: is the embedded key the development key?");
    }
    vornix::bench::OpensslRows openssl(version, fixture.files, install);
    auto verify = [&] { return vornix::VerifyVersion(install, 2); };
    auto verify_on_one = [&] {
      vornix::SetVerifyWorkerCountForTesting(1);
      bool verified = vornix::VerifyVersion(install, 2);
      vornix::SetVerifyWorkerCountForTesting(0);
      return verified;
    };
    for (bool dropped : {false, true}) {
      if (dropped && !cold) continue;
      const int runs = dropped ? 5 : 7;
      std::vector<std::function<bool()>> rows = {
          verify, verify_on_one, [&] { return openssl.One(); }, [&] { return openssl.Eight(); }};
      std::string large_path;
      uint64_t large_size = 0;
      for (const auto& [path, size] : fixture.files) {
        if (path == fixture.large_file) {
          large_path = vornix::JoinPath(version, path);
          large_size = size;
        }
      }
      if (!large_path.empty()) {
        rows.push_back([&] {
          std::string hex;
          return vornix::Sha256FileHex(large_path, large_size, hex);
        });
      }
      std::vector<double> times = vornix::bench::TimeRows(runs, dropped, rows);
      if (times.empty()) return Fail("a measurement failed");
      std::vector<const char*> labels = {
          "VerifyVersion, every available CPU", "VerifyVersion, one thread",
          "one openssl dgst over all files", "8 openssl dgst at once, an eighth each"};
      if (!large_path.empty()) labels.push_back("Sha256FileHex of the 512 MiB file alone");
      vornix::bench::PrintComparison(fixture, dropped, runs, labels, times, 3);
    }
    // The fixtures are large: each goes as soon as it has been measured.
    std::error_code error;
    std::filesystem::remove_all(install, error);
  }
  double limit = OpenSslSpeedBytesPerSecond();
  if (limit > 0) {
    std::printf("openssl speed -evp sha256 -bytes 65536, one core's limit: %.1f MB/s\n",
                limit / 1e6);
  }

  // The scan: 1000 directories, each with a correctly signed manifest of its own sequence and
  // four small files. Listed files are never read by the scan, so their size does not matter.
  std::string scan_root = vornix::JoinPath(root, "scan");
  vornix::bench::FileList small = {{"launcher.exe", 64},
                                   {"resources/app.asar", 64},
                                   {"updater.exe", 64},
                                   {"vornix.tarnwick.exe", 64}};
  for (int i = 0; i < kScanDirectories; ++i) {
    uint64_t sequence = static_cast<uint64_t>(i) + 2;
    if (!vornix::bench::WriteSignedVersion(vornix::VersionDirectory(scan_root, sequence), sequence,
                                           small)) {
      return Fail("cannot write the scan's versions");
    }
  }
  uint64_t expected = kScanDirectories + 1;
  if (vornix::FindHighestVerifiedVersion(scan_root) != expected) {
    return Fail("the scan did not find the highest version");
  }
  double scan =
      MedianSeconds(21, [&] { return vornix::FindHighestVerifiedVersion(scan_root) == expected; });
  std::printf("FindHighestVerifiedVersion, 1000 version directories, median of 21: %.2f ms\n",
              scan * 1e3);
  // Only names above the best so far are loaded, so the scan's cost hangs on the listing order;
  // loading every manifest bounds the worst order from above.
  double every = MedianSeconds(5, [&] {
    for (int i = 0; i < kScanDirectories; ++i) {
      std::string directory = vornix::VersionDirectory(scan_root, static_cast<uint64_t>(i) + 2);
      vornix::Manifest manifest;
      if (!vornix::LoadSignedManifest(vornix::JoinPath(directory, "manifest.txt"),
                                      vornix::JoinPath(directory, "manifest.sig"), manifest)) {
        return false;
      }
    }
    return true;
  });
  std::printf("LoadSignedManifest of all 1000 (the worst listing order), median of 5: %.2f ms\n",
              every * 1e3);
  return 0;
}
