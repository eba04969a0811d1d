// Times VerifyVersion on a version of 2000 files, 1 GiB in all, held in the page cache, beside
// `openssl dgst -sha256` and `sha256sum` over the same files and `openssl speed` as the one-core
// limit of SHA-256; then FindHighestVerifiedVersion over 1000 signed version directories.
//
// The versions are signed with the development key, which the benchmarks' resource table holds
// unless the build embeds another key (then the check fails and this says so). The private key
// is found beside the sources, or at $VORNIX_BENCH_PRIVATE_KEY.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/manifest.h"
#include "manifest/signed_manifest.h"
#include "manifest/version_check.h"
#include "manifest/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr uint64_t kTotalBytes = uint64_t{1} << 30;
constexpr int kScanDirectories = 1000;

std::string PrivateKeyPath() {
  const char* configured = std::getenv("VORNIX_BENCH_PRIVATE_KEY");
  if (configured != nullptr) return configured;
  std::filesystem::path source(__FILE__);
  return (source.parent_path().parent_path() / "keys" / "development_private_key.pem").string();
}

class Signer {
 public:
  explicit Signer(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    key_.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
  }
  bool valid() const { return key_ != nullptr; }

  std::string Sign(const std::string& text) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, nullptr, 0) != 1) {
      return {};
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
      return {};
    }
    signature.resize(length);
    return signature;
  }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

bool WriteSignedManifest(const std::string& directory, const vornix::Manifest& manifest,
                         const Signer& signer) {
  std::string text = vornix::FormatManifest(manifest);
  std::string signature = signer.Sign(text);
  return !signature.empty() && WriteFile(vornix::JoinPath(directory, "manifest.txt"), text) &&
         WriteFile(vornix::JoinPath(directory, "manifest.sig"), signature);
}

// Writes the files of a version and a manifest that lists them in the manifest's order.
bool WriteVersion(const std::string& directory, uint64_t sequence,
                  const std::vector<std::pair<std::string, uint64_t>>& files, const Signer& signer,
                  std::vector<std::string>* paths) {
  vornix::Manifest manifest;
  manifest.sequence = sequence;
  manifest.version = "1.0.0." + std::to_string(sequence % 65536);
  std::string content;
  uint32_t state = static_cast<uint32_t>(sequence) * 2654435761u + 1;
  for (const auto& [path, size] : files) {
    std::string disk_path = vornix::JoinPath(directory, path);
    std::filesystem::create_directories(std::filesystem::path(disk_path).parent_path());
    content.resize(size);
    for (char& c : content) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    if (!WriteFile(disk_path, content)) return false;
    std::string hex;
    if (!vornix::Sha256FileHex(disk_path, size, hex)) return false;
    manifest.entries.push_back({path, hex, size});
    if (paths != nullptr) paths->push_back(path);
  }
  return WriteSignedManifest(directory, manifest, signer);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double MedianSeconds(int runs, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!run()) return -1;
    times.push_back(Seconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The list of files for the command-line tools, as a file read with xargs so that no command
// line grows past the system's limit.
bool RunToolOverFiles(const std::string& directory, const std::string& list,
                      const std::string& tool) {
  std::string command =
      "cd " + Quote(directory) + " && xargs -a " + Quote(list) + " " + tool + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

// The same 64 KiB reads with no hashing: what copying the files out of the page cache costs.
bool ReadAllFiles(const std::string& directory, const std::vector<std::string>& paths) {
  std::vector<char> buffer(vornix::kHashChunkBytes);
  for (const std::string& path : paths) {
    int fd = open(vornix::JoinPath(directory, path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
    }
    close(fd);
    if (n < 0) return false;
  }
  return true;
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
  Signer signer(PrivateKeyPath());
  if (!signer.valid()) return Fail("cannot read the development private key");

  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/vornix-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return Fail("mkdtemp failed");
  const std::string root = pattern;
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
  } cleanup{root};

  // 2000 files of one size but for the last, which takes the remainder: 1 GiB exactly.
  std::vector<std::pair<std::string, uint64_t>> files;
  uint64_t each = kTotalBytes / kFiles;
  for (const char* name : {"launcher.exe", "resources/app.asar", "updater.exe"}) {
    files.push_back({name, each});
  }
  for (int i = 0; i < kFiles - 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "resources/data/%04d.pak", i);
    files.push_back({name, each});
  }
  files.push_back({"vornix.tarnwick.exe", kTotalBytes - each * (kFiles - 1)});
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  std::sort(files.begin(), files.end(),
            [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });

  std::string version_directory = vornix::VersionDirectory(root, 2);
  std::vector<std::string> paths;
  std::printf("writing 2000 files, 1 GiB, in %s\n", version_directory.c_str());
  if (!WriteVersion(version_directory, 2, files, signer, &paths)) {
    return Fail("cannot write the version");
  }
  std::string list_path = vornix::JoinPath(root, "files.list");
  {
    std::string list;
    for (const std::string& path : paths) list += path + "\n";
    if (!WriteFile(list_path, list)) return Fail("cannot write the file list");
  }
  // The first run fills the page cache and proves that the development key is the embedded one.
  if (!vornix::VerifyVersion(root, 2)) {
    return Fail("the version does not verify: is the embedded key the development key?");
  }

  const int runs = 5;
  double ours = MedianSeconds(runs, [&] { return vornix::VerifyVersion(root, 2); });
  double dgst = MedianSeconds(
      runs, [&] { return RunToolOverFiles(version_directory, list_path, "openssl dgst -sha256"); });
  double sum = MedianSeconds(
      runs, [&] { return RunToolOverFiles(version_directory, list_path, "sha256sum"); });
  double reads = MedianSeconds(runs, [&] { return ReadAllFiles(version_directory, paths); });
  double limit = OpenSslSpeedBytesPerSecond();
  if (ours <= 0 || dgst <= 0 || sum <= 0 || reads <= 0 || limit <= 0) {
    return Fail("a measurement failed");
  }

  const double mb = static_cast<double>(kTotalBytes) / 1e6;
  std::printf("VerifyVersion, 2000 files, 1 GiB, median of %d:  %.3f s  %7.1f MB/s\n", runs, ours,
              mb / ours);
  std::printf("openssl dgst -sha256 over the same files:        %.3f s  %7.1f MB/s\n", dgst,
              mb / dgst);
  std::printf("sha256sum over the same files:                   %.3f s  %7.1f MB/s\n", sum,
              mb / sum);
  std::printf("the same 64 KiB reads, no hashing:               %.3f s  %7.1f MB/s\n", reads,
              mb / reads);
  std::printf("openssl speed -evp sha256 -bytes 65536 (limit):           %7.1f MB/s\n",
              limit / 1e6);
  double share = (static_cast<double>(kTotalBytes) / ours) / limit;
  std::printf("goal: at least as fast as openssl dgst: %s (%.2fx)\n",
              ours <= dgst ? "met" : "NOT MET", dgst / ours);
  std::printf("goal: at least 85%% of the limit: %s (%.1f%%)\n", share >= 0.85 ? "met" : "NOT MET",
              share * 100);
  // One thread reads, then hashes: the copy out of the page cache adds to the hash's own time.
  double floor = reads + static_cast<double>(kTotalBytes) / limit;
  std::printf(
      "one-thread floor, the reads plus the limit: %.3f s (%.1f%% of the limit); "
      "VerifyVersion is at %.1f%% of this floor\n",
      floor, static_cast<double>(kTotalBytes) / floor / limit * 100, floor / ours * 100);

  // The scan: 1000 directories, each with a correctly signed manifest of its own sequence and
  // four small files. Listed files are never read by the scan, so their size does not matter.
  std::string scan_root = vornix::JoinPath(root, "scan");
  std::vector<std::pair<std::string, uint64_t>> small = {{"launcher.exe", 64},
                                                         {"resources/app.asar", 64},
                                                         {"updater.exe", 64},
                                                         {"vornix.tarnwick.exe", 64}};
  for (int i = 0; i < kScanDirectories; ++i) {
    uint64_t sequence = static_cast<uint64_t>(i) + 2;
    if (!WriteVersion(vornix::VersionDirectory(scan_root, sequence), sequence, small, signer,
                      nullptr)) {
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
