// Times the publisher's tool on a version of a realistic size: `manifest` (list and hash every
// file), `sign` and `verify` (check the signature and hash every file again). The files are
// freshly written, so they are read from the page cache: the figures are the tool's own cost.
//
// usage: bench-publish-tool [total MiB, default 1024] [file count, default 256]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Writes a version directory of generated files, then runs the publishing tool on it as four
// separate processes, timing each from spawn to exit. The steps form a chain: keygen makes the
// keys that sign and verify use, and manifest makes what sign signs. The first step that fails
// therefore stops the loop and sets the exit code to 1. The temporary directory, keys included, is
// removed on either outcome.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Resolves the running executable through /proc, so the result does not depend on the working
// directory or on how the program was started.
std::string BinDir() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path().string();
}

// Runs the program and returns its exit code, or -1 when it could not run or was killed.
int Run(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int error = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  // Released before the error is examined, so that both outcomes free it.
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Repeats one 1 MiB pattern until the size is reached, so memory use stays flat for large files.
// The size seeds the pattern, and files of equal size have equal content. A size of 0 leaves an
// empty file.
void WriteFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  // Cut to a byte: for a 4096-byte file the seed adds 0, so the bytes run 0, 131, 6 (262 - 256)
  // and so on.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + bytes);
  for (size_t done = 0; done < bytes; done += chunk.size()) {
    // The last piece may be shorter: 1.5 MiB is written as 1 MiB and then 512 KiB.
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const size_t file_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  // strtoul gives 0 for text that is not a number, so this catches that too. A zero count would
  // also divide by zero below.
  if (total_mib == 0 || file_count == 0) {
    std::fprintf(stderr, "usage: %s [total MiB] [file count]\n", argv[0]);
    return 2;
  }
  const std::string tool = BinDir() + "/vornix-publish";
  std::string temp = (fs::temp_directory_path() / "vornix-bench-publish-XXXXXX").string();
  if (mkdtemp(temp.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string version = temp + "/versions/9";
  fs::create_directories(version + "/resources");
  fs::create_directories(version + "/data");
  for (const char* name :
       {"vornix.tarnwick.exe", "resources/app.asar", "updater.exe", "launcher.exe"}) {
    WriteFile(version + "/" + name, 4096);
  }
  // Rounds down. The defaults give 1024 MiB / 256 = 4194304 bytes a file; 1 MiB over 3 files gives
  // 349525 each, one byte short in total.
  const size_t file_bytes = total_mib * (1 << 20) / file_count;
  for (size_t i = 0; i < file_count; ++i) {
    WriteFile(version + "/data/part" + std::to_string(i) + ".pak", file_bytes);
  }
  // Computed from the rounded size, so the rates use what was really written, leaving out the 16
  // KiB of required files.
  const double mib = static_cast<double>(file_bytes * file_count) / (1 << 20);

  const std::string private_key = temp + "/key.pem";
  const std::string public_key = temp + "/key.pub.pem";
  const std::string blob = temp + "/key.blob";
  struct Step {
    const char* name;
    std::vector<std::string> argv;
    // Set for steps that read the whole payload; only for these does a MiB/s figure mean anything.
    bool hashes;
  };
  const Step steps[] = {
      {"keygen",
       {tool, "keygen", "--private-key", private_key, "--public-key", public_key, "--blob", blob},
       false},
      {"manifest", {tool, "manifest", version, "--sequence", "9", "--version", "1.0.0.9"}, true},
      {"sign", {tool, "sign", version, "--private-key", private_key}, false},
      {"verify", {tool, "verify", version, "--public-key", blob}, true},
  };
  std::printf("version: %zu files of %zu bytes (%.0f MiB) plus the four required files\n",
              file_count, file_bytes, mib);
  int result = 0;
  for (const Step& step : steps) {
    auto start = std::chrono::steady_clock::now();
    int code = Run(step.argv);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) {
      std::fprintf(stderr, "%s exited with %d\n", step.name, code);
      result = 1;
      break;
    }
    if (step.hashes) {
      // Process start-up is part of the time: 1024 MiB in 0.5 s prints 500.0 ms and 2048 MiB/s.
      std::printf("%-8s %8.1f ms  %7.0f MiB/s\n", step.name, seconds * 1000, mib / seconds);
    } else {
      std::printf("%-8s %8.1f ms\n", step.name, seconds * 1000);
    }
  }
  std::error_code error;
  fs::remove_all(temp, error);
  return result;
}
