// The whole bootstrap process on the common path (valid state, current version verified, a
// launcher that signals at once), against hashing the same files with the openssl command alone;
// and the same path with a version of four small files, for start-up time and peak memory.
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/manifest.h"
#include "manifest/writer.h"
#include "platform/rsa_signing.h"
#include "state/state_record.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string BinDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A signed version directory holding the given files, and vornix-ready as a launcher.exe that
// reports readiness at once.
void MakeVersion(const std::string& root, uint64_t sequence,
                 const std::vector<std::pair<std::string, size_t>>& files) {
  const std::string dir = vornix::VersionDirectory(root, sequence);
  vornix::Manifest manifest;
  manifest.sequence = sequence;
  manifest.version = "1.0.0." + std::to_string(sequence);
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& [path, size] : files) {
    std::string content(size, static_cast<char>('a' + path.size() % 26));
    WriteFile(vornix::JoinPath(dir, path), content);
  }
  WriteFile(vornix::JoinPath(dir, "launcher.exe"), ReadFile(BinDir() + "/vornix-ready"));
  chmod(vornix::JoinPath(dir, "launcher.exe").c_str(), 0755);
  std::vector<std::string> paths = {"launcher.exe"};
  for (const auto& file : files) paths.push_back(file.first);
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    vornix::ManifestEntry entry;
    entry.path = path;
    entry.size = fs::file_size(vornix::JoinPath(dir, path));
    vornix::Sha256FileHex(vornix::JoinPath(dir, path), entry.size, entry.sha256);
    manifest.entries.push_back(entry);
  }
  const std::string text = vornix::FormatManifest(manifest);
  WriteFile(vornix::JoinPath(dir, "manifest.txt"), text);
  std::vector<uint8_t> signature;
  const std::string key =
      ReadFile(std::string(VORNIX_SOURCE_DIR) + "/keys/development_private_key.pem");
  if (!vornix::platform::SignRsaSha256(key, reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size(), signature)) {
    std::fprintf(stderr, "signing failed\n");
    std::exit(1);
  }
  WriteFile(vornix::JoinPath(dir, "manifest.sig"), std::string(signature.begin(), signature.end()));
}

void MakeInstall(const std::string& root) {
  for (const char* name : {"vornix.tarnwick.exe", "launcher.exe", "updater.exe"}) {
    WriteFile(vornix::JoinPath(vornix::VersionDirectory(root, 1), name), name);
  }
  WriteFile(vornix::JoinPath(root, "vornix-bootstrap"), ReadFile(BinDir() + "/vornix-bootstrap"));
  chmod(vornix::JoinPath(root, "vornix-bootstrap").c_str(), 0755);
  std::string state;
  vornix::FormatStateFile(vornix::StateRecord{2, 1, 0, 0, 2, 0}, state);
  WriteFile(vornix::JoinPath(root, "state.txt"), state);
}

struct Run {
  double seconds;
  long max_rss_kib;
  int status;
};

Run RunBootstrap(const std::string& root) {
  std::string path = vornix::JoinPath(root, "vornix-bootstrap");
  char* argv[] = {path.data(), nullptr};
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) std::exit(1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss, status};
}

double TimeCommand(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  char base[] = "/tmp/vornix-bench-e2e-XXXXXX";
  if (mkdtemp(base) == nullptr) return 1;
  const std::string runtime = std::string(base) + "/runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  // 2000 files, 1 GiB in all: the four required files (launcher.exe included) and 1996 more.
  const std::string large = std::string(base) + "/large";
  MakeInstall(large);
  std::vector<std::pair<std::string, size_t>> files = {
      {"vornix.tarnwick.exe", 1 << 20}, {"updater.exe", 1 << 20}, {"resources/app.asar", 1 << 20}};
  const size_t each = ((size_t{1} << 30) - 3 * (1 << 20)) / 1996;
  for (int i = 0; i < 1996; ++i) files.push_back({"data/pack" + std::to_string(i) + ".bin", each});
  MakeVersion(large, 2, files);
  const std::string hash_all = "find '" + large +
                               "/versions/2' -type f ! -name 'manifest.*' "
                               "-print0 | xargs -0 openssl dgst "
                               "-sha256 >/dev/null";
  TimeCommand(hash_all);  // into the page cache

  std::vector<double> bootstrap_times, openssl_times;
  for (int i = 0; i < 5; ++i) {
    Run run = RunBootstrap(large);
    if (run.status != 0) std::fprintf(stderr, "bootstrap exit status %d\n", run.status);
    bootstrap_times.push_back(run.seconds);
    openssl_times.push_back(TimeCommand(hash_all));
  }
  const double bootstrap = Median(bootstrap_times), openssl = Median(openssl_times);
  std::printf(
      "2000 files, 1 GiB: bootstrap median %.3f s, openssl dgst median %.3f s, "
      "ratio %.3f (goal <= 1.10)\n",
      bootstrap, openssl, bootstrap / openssl);

  const std::string small = std::string(base) + "/small";
  MakeInstall(small);
  MakeVersion(small, 2,
              {{"vornix.tarnwick.exe", 4096}, {"updater.exe", 4096}, {"resources/app.asar", 4096}});
  std::vector<double> small_times;
  long max_rss = 0;
  for (int i = 0; i < 101; ++i) {
    Run run = RunBootstrap(small);
    if (run.status != 0) std::fprintf(stderr, "bootstrap exit status %d\n", run.status);
    small_times.push_back(run.seconds);
    max_rss = std::max(max_rss, run.max_rss_kib);
  }
  std::printf("4 small files: bootstrap median %.2f ms (goal < 10 ms), peak resident %ld KiB\n",
              Median(small_times) * 1000, max_rss);

  fs::remove_all(base);
  return 0;
}
