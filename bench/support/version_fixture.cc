/*
 * Builds signed version directories and installs for benchmarks, then times work on them and
 * prints the results. A fixture is just a list of paths and sizes; WriteSignedVersion turns it
 * into noise files, hashes what reached the disk and signs the manifest text. TimeRows runs
 * callables in turn and gives one median per row, which PrintComparison sets against the openssl
 * rows. An empty result from TimeRows means a failed run and has to be caught before anything is
 * printed. The private runtime directory must be set before a bootstrap is started, because
 * children take it from the environment.
 */
#include "support/version_fixture.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/manifest.h"
#include "publisher/rsa_signing.h"
#include "publisher/writer.h"
#include "state/state_record.h"

// Handed to posix_spawn, so that a started program sees the XDG_RUNTIME_DIR set by
// UsePrivateRuntimeDirectory.
extern char** environ;

namespace vornix::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// Changes ASCII letters alone and asks no locale, so the sort order in MakeFixture is the same on
// every machine.
std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The parent directory must exist already, since opening a stream creates none.
bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

// Incompressible bytes, written a megabyte at a time so that no file is held whole.
bool WriteNoise(const std::string& path, uint64_t size, uint64_t& state) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // 131072 words of 8 bytes make the block. It is filled whole even for a small file, so a 16 KiB
  // file still moves state on by a full megabyte of noise.
  std::vector<uint64_t> block(kMiB / 8);
  while (size > 0) {
    for (uint64_t& word : block) {
      // A xorshift step: a state of zero would stay zero for good, so the seed must be nonzero.
      // The caller's state carries on from file to file, which keeps their contents different.
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last piece may be short: 1.5 MiB goes out as 1 MiB and then 512 KiB.
    uint64_t bytes = std::min<uint64_t>(size, kMiB);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    size -= bytes;
  }
  return static_cast<bool>(out);
}

// Gives back false so that a caller can report and return in one statement.
bool Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return false;
}

// Keeps blanks and dollar signs literal for the shell. Nothing is escaped, so text must hold no
// single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

namespace {

// The data files beside the four required ones that make about files * scale in all.
size_t DataFiles(size_t files, double scale) {
  // With four required files, 2000 at scale 0.1 gives 200 - 4 = 196. A product at or below the
  // required count gives 0, where the unsigned subtraction would otherwise wrap round to a huge
  // number.
  size_t scaled = static_cast<size_t>(static_cast<double>(files) * scale);
  return scaled > kRequiredManifestFiles.size() ? scaled - kRequiredManifestFiles.size() : 0;
}

// Counts in whole MiB and cuts the fraction off: 512 MiB at 0.1 is 51.2, so 51 MiB. A very small
// scale gives 0, which the caller has to handle.
uint64_t RoundedMiB(uint64_t bytes, double scale) {
  return static_cast<uint64_t>(static_cast<double>(bytes / kMiB) * scale) * kMiB;
}

// The four files every manifest lists, each of required_size, then data files named in order,
// sorted as a manifest lists them.
Fixture MakeFixture(const char* name, uint64_t required_size, size_t data_files,
                    uint64_t data_size) {
  Fixture fixture;
  // Only the pointer is kept, so name must outlive the fixture; the callers pass string literals.
  fixture.name = name;
  for (const std::string_view required : kRequiredManifestFiles) {
    fixture.files.push_back({std::string(required), required_size});
  }
  for (size_t i = 0; i < data_files; ++i) {
    char file_name[32];
    // Four digits with leading zeros make the order by name the order by number up to 9999.
    std::snprintf(file_name, sizeof(file_name), "data/%04zu.pak", i);
    fixture.files.push_back({file_name, data_size});
  }
  // Compares without regard to case. OpensslRows cuts its eighths from this same order.
  std::sort(fixture.files.begin(), fixture.files.end(),
            [](const auto& a, const auto& b) { return LowerCase(a.first) < LowerCase(b.first); });
  return fixture;
}

}  // namespace

std::vector<Fixture> VersionFixtures(double scale) {
  std::vector<Fixture> fixtures;
  fixtures.push_back(
      MakeFixture("2000 files of 512 KiB", 512 * kKiB, DataFiles(2000, scale), 512 * kKiB));
  // 1001 counts the large file too: 997 data files and four required ones, one of which is
  // enlarged below, leave 1000 small files.
  Fixture mixed = MakeFixture("one file of 512 MiB and 1000 of 64 KiB", 64 * kKiB,
                              DataFiles(1001, scale), 64 * kKiB);
  // Must be one of the required paths, or the loop below finds nothing to enlarge.
  mixed.large_file = "resources/app.asar";
  for (auto& [path, size] : mixed.files) {
    // At least 1 MiB, because RoundedMiB gives 0 once the scale falls below 1/512.
    if (path == mixed.large_file) size = std::max<uint64_t>(kMiB, RoundedMiB(512 * kMiB, scale));
  }
  fixtures.push_back(std::move(mixed));
  return fixtures;
}

Fixture ManySmallFilesFixture(double scale) {
  // The required files count towards the limit, so at scale 1 the list has exactly
  // kMaxManifestEntries entries.
  return MakeFixture("10000 files of 16 KiB", 16 * kKiB, DataFiles(kMaxManifestEntries, scale),
                     16 * kKiB);
}

BenchDir::BenchDir() {
  // A relative TMPDIR is passed over: the openssl commands change directory before they open their
  // lists, and a relative path would no longer lead there.
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/vornix-bench-XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so pattern is the real path only after
  // this call. A constructor has no result to return, hence the exit.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = pattern;
}

BenchDir::~BenchDir() {
  std::error_code error;
  // The error_code form reports a failed removal without throwing, which a destructor must not do;
  // what could not be removed stays behind.
  fs::remove_all(path_, error);
}

bool WriteSignedVersion(const std::string& directory, uint64_t sequence, const FileList& files,
                        const std::string& launcher) {
  Manifest manifest;
  manifest.sequence = sequence;
  // The last part stays within 16 bits: sequence 65537 gives 1.0.0.1.
  manifest.version = "1.0.0." + std::to_string(sequence % 65536);
  // Seeded by the sequence alone, so a rerun writes the same bytes while another sequence gets
  // different ones.
  uint64_t state = 0x9e3779b97f4a7c15ULL ^ sequence;
  for (const auto& [path, size] : files) {
    std::string disk_path = JoinPath(directory, path);
    fs::create_directories(fs::path(disk_path).parent_path());
    bool written = path == "launcher.exe" && !launcher.empty() ? WriteFile(disk_path, launcher)
                                                               : WriteNoise(disk_path, size, state);
    if (!written) return Fail("cannot write " + disk_path);
    ManifestEntry entry;
    entry.path = path;
    // Taken from the disk and not from the list, since a launcher passed in may have another
    // length than the list says.
    entry.size = fs::file_size(disk_path);
    if (!Sha256FileHex(disk_path, entry.size, entry.sha256)) return Fail("cannot hash " + path);
    manifest.entries.push_back(entry);
  }
  // The signature covers exactly these bytes, so the same string is signed and written; formatting
  // it anew or changing it in between would break the match.
  std::string text = FormatManifest(manifest);
  std::string key = ReadFile(std::string(VORNIX_SOURCE_DIR) + "/keys/development_private_key.pem");
  std::vector<uint8_t> signature;
  if (!platform::SignRsaSha256(key, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               signature)) {
    return Fail("cannot sign with the development key");
  }
  return WriteFile(JoinPath(directory, "manifest.txt"), text) &&
         WriteFile(JoinPath(directory, "manifest.sig"),
                   std::string(signature.begin(), signature.end()));
}

bool CanDropCaches() { return geteuid() == 0 && access("/proc/sys/vm/drop_caches", W_OK) == 0; }

bool DropCaches(bool page_cache_only) {
  // The kernel drops clean pages only, so freshly written files must reach the disk first or they
  // would stay cached.
  sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  // To the kernel, 1 means the page cache and 3 adds dentries and inodes.
  drop << (page_cache_only ? "1\n" : "3\n");
  // Forces the write now, so that a refusal by the kernel shows in the result below.
  drop.flush();
  return static_cast<bool>(drop);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Needs at least one value. An even count gives the upper of the middle two: for 1, 2, 3, 4 it
  // is index 2, so 3.
  return values[values.size() / 2];
}

std::vector<double> TimeRows(int rounds, bool cold, const std::vector<std::function<bool()>>& rows,
                             const std::function<bool()>& drop) {
  // One untimed pass over every row fills the cache, so the first timed round is not slower than
  // the rest.
  if (!cold) {
    for (const auto& row : rows) {
      if (!row()) return {};
    }
  }
  std::vector<std::vector<double>> times(rows.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < rows.size(); ++i) {
      // Dropped before every single row and ahead of the clock, so no row profits from the files
      // the one before it read, and the drop itself is not timed.
      if (cold && !drop()) return {};
      auto start = Clock::now();
      if (!rows[i]()) return {};
      times[i].push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (const auto& row_times : times) medians.push_back(Median(row_times));
  return medians;
}

OpensslRows::OpensslRows(const std::string& version_directory, const FileList& files,
                         const std::string& scratch)
    : directory_(version_directory) {
  // Lists read with xargs, so that no command line grows past the system's limit.
  std::string all;
  std::vector<std::string> eighths(8);
  for (size_t i = 0; i < files.size(); ++i) {
    all += files[i].first + "\n";
    // Splits by count, not by bytes: of 2000 files, 0 to 249 go to list 0 and 250 starts list 1.
    // xargs splits at blanks and reads quotes, so paths must contain neither.
    eighths[i * 8 / files.size()] += files[i].first + "\n";
  }
  all_list_ = JoinPath(scratch, "all.list");
  WriteFile(all_list_, all);
  for (size_t i = 0; i < eighths.size(); ++i) {
    eighth_lists_.push_back(JoinPath(scratch, "eighth" + std::to_string(i) + ".list"));
    WriteFile(eighth_lists_.back(), eighths[i]);
  }
}

bool OpensslRows::One() const {
  // The manifest paths are relative, hence the cd; the list's own path must therefore be absolute.
  // For a long list xargs may start openssl several times, one after another.
  std::string command = "cd " + Quote(directory_) + " && xargs -a " + Quote(all_list_) +
                        " openssl dgst -sha256 >/dev/null";
  return std::system(command.c_str()) == 0;
}

bool OpensslRows::Eight() const {
  std::string command = "cd " + Quote(directory_) + " && failed=0";
  for (size_t i = 0; i < eighth_lists_.size(); ++i) {
    // Each xargs goes to the background and its pid into p0 to p7, so all eight run at once under
    // one shell.
    command += "; xargs -a " + Quote(eighth_lists_[i]) + " openssl dgst -sha256 >/dev/null & p" +
               std::to_string(i) + "=$!";
  }
  // Each process is waited for by its pid, so that a failure of any of them fails the row.
  for (size_t i = 0; i < eighth_lists_.size(); ++i) {
    command += "; wait $p" + std::to_string(i) + " || failed=1";
  }
  // Hands the collected failure to std::system as the shell's exit status.
  command += "; exit $failed";
  return std::system(command.c_str()) == 0;
}

void PrintRow(const char* label, double seconds, uint64_t total_bytes, double reference) {
  // Decimal megabytes, unlike the MiB of the heading: 1000 MiB in 2 s prints as 524.3 MB/s. A
  // ratio below 1 is faster than the reference.
  std::printf("  %-44s %8.3f s %8.1f MB/s   ratio %.2f\n", label, seconds,
              static_cast<double>(total_bytes) / seconds / 1e6, seconds / reference);
}

void PrintComparison(const Fixture& fixture, bool cold, int rounds,
                     const std::vector<const char*>& labels, const std::vector<double>& times,
                     size_t eight_row) {
  const uint64_t total = TotalBytes(fixture.files);
  // times must hold a value for each label, in the same order; an empty result of TimeRows must
  // not get this far.
  const double eight = times[eight_row];
  std::printf(
      "%s, %.0f MiB, page cache %s, median of %d rounds, rows in turn (ratio to the 8 "
      "processes):\n",
      fixture.name, static_cast<double>(total) / (1 << 20),
      cold ? "dropped before each run" : "warm", rounds);
  for (size_t i = 0; i < labels.size(); ++i) PrintRow(labels[i], times[i], total, eight);
  std::printf("  goal: %s at most the 8 processes: %s\n", labels[0],
              times[0] <= eight ? "met" : "NOT MET");
  if (!fixture.large_file.empty()) {
    // For a fixture with a large file the caller must put the row for that file alone last.
    const double alone = times.back();
    // If the large file alone takes 2.0 s, 2.1 s is met and shown as +5.0%.
    std::printf("  goal: %s within 10%% of the large file alone: %s (%+.1f%%)\n", labels[0],
                times[0] <= alone * 1.10 ? "met" : "NOT MET", (times[0] / alone - 1) * 100);
  }
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened ends the iterator at once, so it looks the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asks Linux for the running program's path, so neither the working directory nor argv[0] matters.
std::string BinDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

void UsePrivateRuntimeDirectory(const std::string& base) {
  const std::string runtime = JoinPath(base, "runtime");
  fs::create_directory(runtime);
  // Sets the mode to exactly 0700, whatever the umask left.
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

void MakeInstall(const std::string& root, const std::string& bootstrap, const std::string& name) {
  // Fills version 1 with placeholder files holding their own names. The files of version 2, which
  // the state names, are left for the caller to write.
  for (const char* file : {"vornix.tarnwick.exe", "launcher.exe", "updater.exe"}) {
    std::string path = JoinPath(VersionDirectory(root, 1), file);
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, file);
  }
  WriteFile(JoinPath(root, name), ReadFile(bootstrap));
  // The stream creates a file without execute permission, and the copy has to be started.
  chmod(JoinPath(root, name).c_str(), 0755);
  std::string state;
  FormatStateFile(StateRecord{2, 1, 0, 0, 2, 0}, state);
  WriteFile(JoinPath(root, "state.txt"), state);
}

double RunBootstrap(const std::string& program) {
  // argv wants writable characters, so the program's path is copied.
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  auto start = Clock::now();
  pid_t pid;
  // Started directly, with no shell whose own start would add to the time.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  // A death by signal counts as a failure like a nonzero exit, so a crash cannot pass for a fast
  // start.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not exit with 0 (status %d)\n", program.c_str(), status);
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The start runs below GNU time, a small program that forks: a child spawned from here would
// inherit this process's peak through the spawn (Linux keeps the high-water mark of the memory it
// replaces at exec).
long PeakResidentKib(const std::string& program, const std::string& scratch) {
  if (access("/usr/bin/time", X_OK) != 0) return -1;
  std::string output = vornix::JoinPath(scratch, "peak.txt");
  // The report goes to a file of its own, apart from what the program prints; %M is the peak in
  // KiB.
  std::string command = "/usr/bin/time -f %M -o '" + output + "' '" + program + "'";
  if (std::system(command.c_str()) != 0) return -1;
  long kib = -1;
  std::ifstream(output) >> kib;
  return kib;
}

uint64_t TotalBytes(const FileList& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.second;
  return total;
}

}  // namespace vornix::bench
