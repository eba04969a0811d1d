#ifndef VORNIX_BENCH_SUPPORT_VERSION_FIXTURE_H_
#define VORNIX_BENCH_SUPPORT_VERSION_FIXTURE_H_

// What bench-verify-version and bench-bootstrap-end-to-end share: the two versions they verify,
// written and signed with the development key, and the rows every start is compared with, one
// `openssl dgst -sha256` over all files and eight of them at once over eighths, with the page
// cache warm and dropped before each run.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vornix::bench {

// Manifest path and size of each file.
using FileList = std::vector<std::pair<std::string, uint64_t>>;

struct Fixture {
  const char* name;
  FileList files;
  std::string large_file;  // the one large file of the mixed version, empty for the other
};

// 2000 files of 512 KiB; one file of 512 MiB with 1000 files of 64 KiB. scale, in (0, 1], shrinks
// the file counts and the large file alike, for a quick run; the four files every manifest lists
// are always there.
std::vector<Fixture> VersionFixtures(double scale = 1);

// The most files a manifest may list, 16 KiB each: where opening and closing cost most.
Fixture ManySmallFilesFixture(double scale = 1);

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it when this ends.
class BenchDir {
 public:
  BenchDir();
  ~BenchDir();
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes the files (incompressible bytes) below directory and a manifest for sequence that lists
// them, signed with the development key. launcher, when not empty, is the content of
// launcher.exe, whatever size the list gives it. False with a message on stderr on failure.
bool WriteSignedVersion(const std::string& directory, uint64_t sequence, const FileList& files,
                        const std::string& launcher = "");

// Whether the page cache can be dropped here (root, a writable /proc/sys/vm/drop_caches).
bool CanDropCaches();
// sync, then drops the page cache, dentries and inodes; or the page cache alone.
bool DropCaches(bool page_cache_only = false);

double Median(std::vector<double> values);

// The median seconds of each of several rows, run in turn within each round so that every row
// meets the same load of the machine: round after round, each row once, after dropping the page
// cache (with drop) when cold. Warm rounds follow one round that fills the cache. Empty when a
// run fails.
std::vector<double> TimeRows(
    int rounds, bool cold, const std::vector<std::function<bool()>>& rows,
    const std::function<bool()>& drop = [] { return DropCaches(); });

// The whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The directory of the running benchmark, where the build puts vornix-bootstrap and vornix-ready.
std::string BinDir();

// A directory of this user's own below base as XDG_RUNTIME_DIR, where the bootstrap started from
// here makes its state lock and readiness channel.
void UsePrivateRuntimeDirectory(const std::string& base);

// An install whose state names version 2 current, with the bootstrap program copied in as name
// (it takes its own directory as the install root).
void MakeInstall(const std::string& root, const std::string& bootstrap, const std::string& name);

// Seconds of one start of program, which must exit with 0; -1 otherwise.
double RunBootstrap(const std::string& program);

// Peak resident KiB of one start of program (which must exit with 0), -1 when it cannot be
// measured; scratch is a directory for GNU time's report.
long PeakResidentKib(const std::string& program, const std::string& scratch);

// The openssl rows over the files of a version directory: one process over all of them, and
// eight processes at once, each over one eighth of the list in manifest order.
class OpensslRows {
 public:
  OpensslRows(const std::string& version_directory, const FileList& files,
              const std::string& scratch);
  bool One() const;
  bool Eight() const;

 private:
  std::string directory_;
  std::string all_list_;
  std::vector<std::string> eighth_lists_;
};

// Prints one row of a comparison: seconds, MB/s over total_bytes and the ratio to reference.
void PrintRow(const char* label, double seconds, uint64_t total_bytes, double reference);

// Prints one comparison over a fixture, labels[i] having taken times[i] seconds, each with its
// ratio to row eight_row (the eight openssl processes), and the goals: row 0 at most the eight
// processes and, for the mixed version, within 10 % of the last row, its large file alone.
void PrintComparison(const Fixture& fixture, bool cold, int rounds,
                     const std::vector<const char*>& labels, const std::vector<double>& times,
                     size_t eight_row);

uint64_t TotalBytes(const FileList& files);

}  // namespace vornix::bench

#endif  // VORNIX_BENCH_SUPPORT_VERSION_FIXTURE_H_
