// Sha256FileHex over a 1 GiB file in the page cache, against the throughput that the openssl
// command measures for the same chunk size on this machine, and its peak resident memory.
//
//   bench-sha256-file [--size-mib N] [--rounds N]
//
// The memory is measured in a child run of this program that does nothing but hash, so that the
// figure is the whole process's high-water mark while hashing.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fs/sha256.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

long ReadStatusKib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// The child mode: hash once and print the high-water marks before and after.
int HashOnly(const std::string& path, uint64_t size) {
  long before = ReadStatusKib("VmHWM:");
  std::string hex;
  if (!vornix::Sha256FileHex(path, size, hex)) return 1;
  long after = ReadStatusKib("VmHWM:");
  std::printf("%ld %ld\n", before, after);
  return 0;
}

bool MakeFile(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
  for (uint64_t written = 0; written < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
    block[0] = static_cast<char>(written >> 20);  // no two blocks alike
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      close(fd);
      return false;
    }
    written += n;
  }
  close(fd);
  return true;
}

void Warm(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

// Bytes per second from "openssl speed -mr", whose "+F:" line holds them for the one size.
double OpensslBytesPerSecond() {
  FILE* pipe = popen("openssl speed -mr -evp sha256 -bytes 65536 -seconds 3 2>/dev/null", "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double result = 0;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    if (std::strncmp(line, "+F:", 3) == 0) {
      const char* last = std::strrchr(line, ':');
      if (last != nullptr) result = std::strtod(last + 1, nullptr);
    }
  }
  pclose(pipe);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--hash-only") == 0) {
    return HashOnly(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  uint64_t size_mib = 1024;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  const uint64_t size = size_mib << 20;

  char dir_template[] = "/tmp/vornix-bench-sha256-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string path = dir + "/payload";
  int status = 1;
  if (!MakeFile(path, size)) {
    std::perror("writing the payload");
  } else {
    Warm(path);
    std::vector<double> seconds;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
      std::string hex;
      auto start = std::chrono::steady_clock::now();
      ok = vornix::Sha256FileHex(path, size, hex);
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const double ours = static_cast<double>(size) / median;
    const double theirs = OpensslBytesPerSecond();

    std::string command =
        std::string(argv[0]) + " --hash-only '" + path + "' " + std::to_string(size);
    long before_kib = -1, after_kib = -1;
    if (FILE* child = popen(command.c_str(), "r")) {
      if (std::fscanf(child, "%ld %ld", &before_kib, &after_kib) != 2) before_kib = after_kib = -1;
      pclose(child);
    }

    std::printf("file: %llu MiB in the page cache, %d rounds\n",
                static_cast<unsigned long long>(size_mib), rounds);
    std::printf("Sha256FileHex: median %.3f s, %.1f MiB/s\n", median, ours / kMiB);
    std::printf("openssl speed -evp sha256 -bytes 65536: %.1f MiB/s\n", theirs / kMiB);
    if (theirs > 0) {
      std::printf("ratio: %.1f %% (goal >= 85 %%)\n", 100.0 * ours / theirs);
    }
    std::printf(
        "peak resident memory of a hashing process: %.2f MiB (%.2f MiB before hashing; "
        "goal < 8 MiB)\n",
        after_kib / 1024.0, before_kib / 1024.0);
    status = ok ? 0 : 1;
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
  return status;
}
