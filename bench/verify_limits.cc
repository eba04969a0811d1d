// VerifyVersion and the whole start beside the limits of the machine they run on, all measured in
// the same run, so that a result reads as a ratio to what the machine could do at that moment and
// not as a bare time that the load of the day moves.
//
// Machine facts, printed first:
//   - the CPU model and whether it has SHA instructions (the "sha_ni" flag);
//   - CPUs available: platform::AvailableCpuCount(), the affinity mask the verification sizes its
//     threads by (run under `taskset -c ...` to keep it off CPUs reserved for something else);
//   - one core's SHA-256: platform::Sha256Stream, the bootstrap's own hashing path, over a 64 MiB
//     buffer in memory in kHashChunkBytes updates (no file, no read), best of five on one thread;
//   - the hashing limit: CPUs available x one core's rate;
//   - how the cache is dropped for the cold rows (below), and the load average.
// Then, per fixture (2000 x 512 KiB; one 512 MiB file with 1000 of 64 KiB; 10000 x 16 KiB):
//   warm: the page-cache read rate with VerifyWorkerCount() readers taking the next file of the
//     same largest-first list, 64 KiB reads, no hashing; the warm limit is the lower of that and
//     the hashing limit; then VerifyVersion and the whole start (the real vornix-bootstrap with a
//     launcher that signals at once, as bench-bootstrap-end-to-end runs it), each as seconds and
//     as a ratio to the time the warm limit allows for the fixture's bytes (1.00 is the limit;
//     1.50 takes half as long again). The whole start is also given against the limit plus the
//     fixed cost of a start, the median start of a version of four small files. Then the peak
//     resident memory of one start (GNU time's %M).
//   cold: plain readers, no hashing, over the same files, 1, 4, 8 and 16 streams, each stream
//     either a contiguous slice of the list in manifest order (as `cat` over eighths reads) or
//     the next file of a shared largest-first list (as the verification takes them); the best of
//     them is the cold limit, and VerifyVersion and the whole start are ratios to it; then the
//     peak resident memory of one cold start. The fixture's heading gives the threads
//     VerifyVersion starts with and the count it grows to when its first file is not cached.
//
// Cold means the fixture's files (manifest and signature too) were evicted from the page cache
// before each run: each is fsync'ed and given posix_fadvise(POSIX_FADV_DONTNEED), which drops
// only this benchmark's pages and so neither needs root nor empties the cache of everything else
// running on the machine. Directory entries and inodes stay cached, so a cold row here leaves out
// the disk reads of a truly cold lookup. Whether the eviction took is tested with mincore() once;
// when pages stay resident (a tmpfs $TMPDIR, for one) and root may write
// /proc/sys/vm/drop_caches, "1" is written there before each run instead (the whole page cache);
// when neither works the cold rows are skipped with the reason.
//
// A file is hashed on one core however many there are, so where the largest file alone takes
// longer on one core than the warm limit allows for everything (the 512 MiB file), that time is
// printed as well, with VerifyVersion's ratio to it: no check that hashes files whole can beat it.
//
// A manifest lists at most kMaxManifestEntries files, so the many-small-files fixture has 10000.
// Rows run in turn within each round (medians), so every row meets the same load. The versions
// are signed with the development key; a build that embeds another key fails the check and this
// says so.
//
// Usage: bench-verify-limits [--scale F] [--rounds N] [--fixture K] [--verify-loop N]; F in
// (0, 1] shrinks the file counts and the large file (0.02 is a smoke run of seconds), N is the
// number of warm rounds (default 5; cold runs max(3, N / 2)), K (1-3) measures one fixture only.
// The environment variable VORNIX_BENCH_SCALE is read when --scale is not given. --verify-loop N
// runs only VerifyVersion, warm, N times per fixture, to be profiled: `perf record -g --
// bench-verify-limits --fixture 1 --verify-loop 200`.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/manifest.h"
#include "manifest/version_check.h"
#include "platform/cpu.h"
#include "platform/crypto.h"
#include "support/version_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vornix::bench::Fixture;

constexpr size_t kHashBufferBytes = size_t{64} << 20;
constexpr size_t kColdStreams[] = {1, 4, 8, 16};
// Above this share of pages still resident after an eviction, the eviction did not take.
constexpr double kResidentAfterEvictionAtMost = 0.02;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double MegabytesPerSecond(uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e6;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench-verify-limits: %s\n", what.c_str());
  return 1;
}

// One core's SHA-256 through the bootstrap's hashing path, in the chunks a file is hashed in.
double OneCoreSha256BytesPerSecond() {
  std::vector<uint8_t> buffer(kHashBufferBytes);
  uint64_t state = 0x2545f4914f6cdd1dULL;
  for (uint8_t& byte : buffer) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<uint8_t>(state >> 56);
  }
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    vornix::platform::Sha256Stream stream;
    auto start = Clock::now();
    if (!stream.Begin()) return -1;
    for (size_t offset = 0; offset < buffer.size(); offset += vornix::kHashChunkBytes) {
      if (!stream.Update(buffer.data() + offset, vornix::kHashChunkBytes)) return -1;
    }
    vornix::platform::Sha256Digest digest;
    if (!stream.Finish(digest)) return -1;
    best = std::max(best, static_cast<double>(buffer.size()) / Seconds(Clock::now() - start));
  }
  return best;
}

std::string CpuModel(bool& sha_instructions) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown";
  sha_instructions = false;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0 && model == "unknown") {
      model = line.substr(line.find(':') + 2);
    }
    if (line.rfind("flags", 0) == 0 && line.find(" sha_ni") != std::string::npos) {
      sha_instructions = true;
    }
  }
  return model;
}

// Reads a file to its end in kHashChunkBytes reads and nothing else.
bool ReadToEnd(const std::string& path, uint8_t* buffer) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read_all = true;
  for (;;) {
    ssize_t bytes = read(fd, buffer, vornix::kHashChunkBytes);
    if (bytes == 0) break;
    if (bytes < 0) {
      if (errno == EINTR) continue;
      read_all = false;
      break;
    }
  }
  close(fd);
  return read_all;
}

// Plain readers over a version's files: each of streams threads reads either its own contiguous
// slice of the list in manifest order, or the next file of one list sorted largest first.
class PlainReaders {
 public:
  PlainReaders(const std::string& version_directory, const vornix::bench::FileList& files) {
    for (const auto& [path, size] : files)
      paths_.push_back(vornix::JoinPath(version_directory, path));
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return files[a].second > files[b].second; });
    for (size_t index : order) largest_first_.push_back(paths_[index]);
  }

  bool Slices(size_t streams) const {
    return Run(streams, [&](size_t stream, uint8_t* buffer) {
      size_t begin = stream * paths_.size() / streams;
      size_t end = (stream + 1) * paths_.size() / streams;
      for (size_t i = begin; i < end; ++i) {
        if (!ReadToEnd(paths_[i], buffer)) return false;
      }
      return true;
    });
  }

  bool Queue(size_t streams) const {
    std::atomic<size_t> next{0};
    return Run(streams, [&](size_t, uint8_t* buffer) {
      for (;;) {
        size_t position = next.fetch_add(1, std::memory_order_relaxed);
        if (position >= largest_first_.size()) return true;
        if (!ReadToEnd(largest_first_[position], buffer)) return false;
      }
    });
  }

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  bool Run(size_t streams, const std::function<bool(size_t, uint8_t*)>& read) const {
    std::unique_ptr<uint8_t[]> buffers(new uint8_t[streams * vornix::kHashChunkBytes]);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < streams; ++i) {
      threads.emplace_back([&, i] {
        if (!read(i, buffers.get() + i * vornix::kHashChunkBytes)) failed = true;
      });
    }
    for (std::thread& thread : threads) thread.join();
    return !failed;
  }

  std::vector<std::string> paths_;
  std::vector<std::string> largest_first_;
};

// Drops this benchmark's files from the page cache: written pages first reach the disk, since
// the hint drops only clean pages.
bool EvictFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool evicted = fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    if (!evicted) return false;
  }
  return true;
}

// The share of the files' pages in the page cache, or -1 when it cannot be told.
double ResidentShare(const std::vector<std::string>& paths) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint64_t pages = 0, resident = 0;
  std::vector<unsigned char> vector;
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0) {
      close(fd);
      return -1;
    }
    size_t size = static_cast<size_t>(status.st_size);
    if (size == 0) {
      close(fd);
      continue;
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    vector.assign((size + page - 1) / page, 0);
    bool known = mincore(map, size, vector.data()) == 0;
    munmap(map, size);
    if (!known) return -1;
    pages += vector.size();
    for (unsigned char entry : vector) resident += entry & 1;
  }
  return pages == 0 ? 0 : static_cast<double>(resident) / static_cast<double>(pages);
}

// How the cold rows drop the cache, chosen once on the first fixture; empty drop when they cannot.
struct ColdMethod {
  std::function<bool(const std::vector<std::string>&)> drop;
  std::string description;
};

ColdMethod ChooseColdMethod(const std::vector<std::string>& paths) {
  if (EvictFiles(paths)) {
    double share = ResidentShare(paths);
    if (share >= 0 && share <= kResidentAfterEvictionAtMost) {
      return {EvictFiles, "fsync + posix_fadvise(POSIX_FADV_DONTNEED) on each fixture file"};
    }
  }
  if (geteuid() == 0 && access("/proc/sys/vm/drop_caches", W_OK) == 0 &&
      vornix::bench::DropCaches(true)) {
    double share = ResidentShare(paths);
    if (share >= 0 && share <= kResidentAfterEvictionAtMost) {
      return {[](const std::vector<std::string>&) { return vornix::bench::DropCaches(true); },
              "sync + 1 written to /proc/sys/vm/drop_caches (posix_fadvise left pages resident)"};
    }
  }
  return {nullptr,
          "cold rows skipped: the fixture's pages stay in the page cache after posix_fadvise "
          "(tmpfs?) and /proc/sys/vm/drop_caches cannot be written (not root)"};
}

void PrintTime(const char* label, double seconds, uint64_t bytes) {
  std::printf("    %-52s %8.4f s %9.1f MB/s\n", label, seconds, MegabytesPerSecond(bytes, seconds));
}

void PrintRatio(const char* label, double seconds, uint64_t bytes, double limit_seconds) {
  std::printf("    %-52s %8.4f s %9.1f MB/s   %.2f x the limit\n", label, seconds,
              MegabytesPerSecond(bytes, seconds), seconds / limit_seconds);
}

void PrintPeak(const char* cache, long kib) {
  if (kib < 0) {
    std::printf("    peak resident memory of a start, %s: not measured (needs /usr/bin/time)\n",
                cache);
  } else {
    std::printf("    peak resident memory of a start, %s: %ld KiB (goal under 8192 KiB)\n", cache,
                kib);
  }
}

struct Options {
  double scale = 1;
  int rounds = 5;
  int fixture = 0;  // 0: all
  int verify_loop = 0;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  const char* scale = std::getenv("VORNIX_BENCH_SCALE");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      scale = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      options.rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--fixture") == 0 && i + 1 < argc) {
      options.fixture = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--verify-loop") == 0 && i + 1 < argc) {
      options.verify_loop = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  if (scale != nullptr) options.scale = std::atof(scale);
  return options.scale > 0 && options.scale <= 1 && options.rounds > 0 && options.fixture >= 0 &&
         options.fixture <= 3 && options.verify_loop >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each row shows as soon as it is measured, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: %s [--scale F, 0 < F <= 1] [--rounds N] [--fixture 1-3] [--verify-loop N]\n",
        argv[0]);
    return 2;
  }
  vornix::bench::BenchDir base;
  vornix::bench::UsePrivateRuntimeDirectory(base.path());
  const std::string bin = vornix::bench::BinDir();
  const std::string bootstrap = bin + "/vornix-bootstrap";
  const std::string ready = vornix::bench::ReadFile(bin + "/vornix-ready");
  if (ready.empty()) return Fail("cannot read " + bin + "/vornix-ready");

  bool sha_instructions = false;
  const std::string model = CpuModel(sha_instructions);
  const size_t cpus = vornix::platform::AvailableCpuCount();
  const double one_core = OneCoreSha256BytesPerSecond();
  if (one_core <= 0) return Fail("SHA-256 cannot be computed");
  const double hashing_limit = static_cast<double>(cpus) * one_core;
  std::printf("CPU: %s; SHA instructions: %s\n", model.c_str(), sha_instructions ? "yes" : "no");
  std::printf("CPUs available (the affinity mask VerifyVersion sizes its threads by): %zu\n", cpus);
  std::printf(
      "one core's SHA-256 (Sha256Stream, 64 KiB updates over 64 MiB in memory, best of 5): "
      "%.1f MB/s\n",
      one_core / 1e6);
  std::printf("hashing limit: %zu CPUs x one core = %.1f MB/s\n", cpus, hashing_limit / 1e6);
  std::printf("scale %.3g, %d warm rounds; load average at start: ", options.scale, options.rounds);
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");

  // The fixed cost of a start: the bootstrap, its state, manifest and signature, the launcher and
  // its readiness signal, with almost nothing to hash.
  const std::string small = vornix::JoinPath(base.path(), "small");
  vornix::bench::MakeInstall(small, bootstrap, "vornix-bootstrap");
  const vornix::bench::FileList small_files = {{"launcher.exe", 0},
                                               {"resources/app.asar", 4096},
                                               {"updater.exe", 4096},
                                               {"vornix.tarnwick.exe", 4096}};
  const std::string small_version = vornix::VersionDirectory(small, 2);
  if (!vornix::bench::WriteSignedVersion(small_version, 2, small_files, ready)) return 1;
  chmod(vornix::JoinPath(small_version, "launcher.exe").c_str(), 0755);
  const std::string small_program = vornix::JoinPath(small, "vornix-bootstrap");
  std::vector<double> small_times;
  for (int i = 0; i < 21; ++i) {
    double seconds = vornix::bench::RunBootstrap(small_program);
    if (seconds < 0) return Fail("the start of four small files failed");
    small_times.push_back(seconds);
  }
  const double fixed_start = vornix::bench::Median(small_times);
  std::printf("fixed cost of a start (version of 4 small files, median of 21): %.2f ms\n",
              fixed_start * 1e3);

  std::vector<Fixture> fixtures = vornix::bench::VersionFixtures(options.scale);
  fixtures.push_back(vornix::bench::ManySmallFilesFixture(options.scale));
  ColdMethod cold;
  bool cold_chosen = false;
  int fixture_number = 0;
  for (const Fixture& fixture : fixtures) {
    ++fixture_number;
    if (options.fixture != 0 && options.fixture != fixture_number) continue;
    const std::string root = vornix::JoinPath(base.path(), std::to_string(fixture_number));
    vornix::bench::MakeInstall(root, bootstrap, "vornix-bootstrap");
    const std::string version = vornix::VersionDirectory(root, 2);
    if (!vornix::bench::WriteSignedVersion(version, 2, fixture.files, ready)) return 1;
    chmod(vornix::JoinPath(version, "launcher.exe").c_str(), 0755);
    if (!vornix::VerifyVersion(root, 2)) {
      return Fail("the version does not verify: is the embedded key the development key?");
    }
    const uint64_t total = vornix::bench::TotalBytes(fixture.files);
    if (options.verify_loop > 0) {
      std::vector<double> times = vornix::bench::TimeRows(
          options.verify_loop, false, {[&] { return vornix::VerifyVersion(root, 2); }});
      if (times.empty()) return Fail("a warm run failed");
      std::printf("%s: VerifyVersion warm, median of %d: %.4f s\n", fixture.name,
                  options.verify_loop, times[0]);
      std::error_code error;
      fs::remove_all(root, error);
      continue;
    }
    const size_t workers = vornix::VerifyWorkerCount(fixture.files.size());
    const PlainReaders readers(version, fixture.files);
    std::vector<std::string> evicted = readers.paths();
    evicted.push_back(vornix::JoinPath(version, "manifest.txt"));
    evicted.push_back(vornix::JoinPath(version, "manifest.sig"));
    const std::string program = vornix::JoinPath(root, "vornix-bootstrap");
    auto verify = [&] { return vornix::VerifyVersion(root, 2); };
    auto start = [&] { return vornix::bench::RunBootstrap(program) >= 0; };

    std::printf("\n%s: %zu files, %.1f MiB, %zu verification threads (%zu from a cold cache)\n",
                fixture.name, fixture.files.size(), static_cast<double>(total) / (1 << 20), workers,
                workers > 1 ? vornix::VerifyDiskWorkerCount(fixture.files.size()) : 1);
    std::vector<double> warm = vornix::bench::TimeRows(
        options.rounds, false, {[&] { return readers.Queue(workers); }, verify, start});
    if (warm.empty()) return Fail("a warm run failed");
    const double page_cache_rate = static_cast<double>(total) / warm[0];
    const double warm_limit = std::min(hashing_limit, page_cache_rate);
    const double warm_limit_seconds = static_cast<double>(total) / warm_limit;
    std::printf("  warm, median of %d rounds:\n", options.rounds);
    std::string read_label = "page-cache read, " + std::to_string(workers) + " readers, no hashing";
    PrintTime(read_label.c_str(), warm[0], total);
    std::printf("    warm limit: the lower of hashing %.1f MB/s and page cache %.1f MB/s: %.4f s\n",
                hashing_limit / 1e6, page_cache_rate / 1e6, warm_limit_seconds);
    PrintRatio("VerifyVersion", warm[1], total, warm_limit_seconds);
    PrintRatio("whole start", warm[2], total, warm_limit_seconds);
    std::printf("    whole start against the limit plus the fixed cost of a start: %.2f x\n",
                warm[2] / (warm_limit_seconds + fixed_start));
    // A file is one SHA-256 stream: however many cores, its bytes are hashed on one of them.
    uint64_t largest = 0;
    for (const auto& file : fixture.files) largest = std::max(largest, file.second);
    const double serial_seconds = static_cast<double>(largest) / one_core;
    if (serial_seconds > warm_limit_seconds) {
      std::printf(
          "    the largest file alone on one core takes %.4f s, more than the limit: VerifyVersion "
          "is %.2f x that\n",
          serial_seconds, warm[1] / serial_seconds);
    }
    PrintPeak("warm", vornix::bench::PeakResidentKib(program, root));

    if (!cold_chosen) {
      cold = ChooseColdMethod(evicted);
      cold_chosen = true;
      std::printf("  cold method: %s\n", cold.description.c_str());
    }
    if (cold.drop != nullptr) {
      const int rounds = std::max(3, options.rounds / 2);
      std::vector<std::function<bool()>> rows;
      std::vector<std::string> labels;
      for (size_t streams : kColdStreams) {
        rows.push_back([&readers, streams] { return readers.Slices(streams); });
        labels.push_back(std::to_string(streams) + (streams == 1 ? " stream" : " streams") +
                         ", contiguous slices");
        if (streams == 1) continue;
        rows.push_back([&readers, streams] { return readers.Queue(streams); });
        labels.push_back(std::to_string(streams) + " streams, next file largest first");
      }
      const size_t readers_rows = rows.size();
      rows.push_back(verify);
      rows.push_back(start);
      std::vector<double> times =
          vornix::bench::TimeRows(rounds, true, rows, [&] { return cold.drop(evicted); });
      if (times.empty()) return Fail("a cold run failed");
      std::printf("  cold, median of %d rounds:\n", rounds);
      size_t best = 0;
      for (size_t i = 0; i < readers_rows; ++i) {
        PrintTime(labels[i].c_str(), times[i], total);
        if (times[i] < times[best]) best = i;
      }
      std::printf("    cold limit: the best plain reader, %s: %.4f s\n", labels[best].c_str(),
                  times[best]);
      PrintRatio("VerifyVersion", times[readers_rows], total, times[best]);
      PrintRatio("whole start", times[readers_rows + 1], total, times[best]);
      if (!cold.drop(evicted)) return Fail("the cache could not be dropped");
      PrintPeak("cold", vornix::bench::PeakResidentKib(program, root));
    }
    // The fixtures are large: each goes as soon as it has been measured.
    std::error_code error;
    fs::remove_all(root, error);
  }
  return 0;
}
