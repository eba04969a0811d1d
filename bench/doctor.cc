// Times vornix-doctor, the whole program, on an install whose current version is 1 GiB in 2000
// files held in the page cache, beside VerifyVersionWithKey over the same version in this
// process: the difference is what the doctor costs on top of the hashing the bootstrap does
// anyway (start-up, the state lock, the state files, recovery and the report).
//
// The version is signed with the development key, which the doctor is given with --public-key,
// so the figures hold whichever key the build embeds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/file_io.h"
#include "fs/hex.h"
#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/manifest.h"
#include "manifest/version_check.h"
#include "publisher/key_blob.h"
#include "publisher/rsa_signing.h"
#include "publisher/writer.h"
#include "state/state_record.h"

// Builds a throwaway signed install in a temporary directory and times three jobs on it in turn:
// the check called directly, the doctor with its text report, and the doctor with JSON. main makes
// the directories first, because MakeInstall only writes files into them. Each job goes through
// MedianMs, and the doctor jobs also go through Run, which turns a child process into an exit
// code. One flag, ok, is carried through all the jobs, so a single failed run suppresses the
// figures and makes the program exit with 1.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the four named files too: MakeInstall adds data files for i from 4 to 1999, which is 1996
// more.
constexpr int kFiles = 2000;
constexpr uint64_t kTotalBytes = uint64_t{1} << 30;
// Odd, so that the median is a time really measured: the fourth of seven.
constexpr int kRuns = 7;

// A file that cannot be opened gives an empty string, with no separate error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file but makes no directories; the parent must exist, or the result is
// false.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

std::string HexOf(const std::string& bytes) {
  vornix::Sha256Digest digest;
  vornix::Sha256Buffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  vornix::AppendLowercaseHex(digest.data(), digest.size(), hex);
  return hex;
}

// versions/1 (the baseline), versions/2 with kFiles files of kTotalBytes in all, signed, and a
// state.txt naming 2 as current and 1 as previous.
bool MakeInstall(const std::string& root, const std::string& private_pem) {
  for (const char* name : {"vornix.tarnwick.exe", "launcher.exe", "updater.exe"}) {
    if (!WriteText(root + "/versions/1/" + name, std::string("baseline ") + name)) return false;
  }
  const std::string directory = root + "/versions/2";
  vornix::Manifest manifest;
  manifest.sequence = 2;
  manifest.version = "1.0.0.2";
  std::vector<std::string> paths = {"launcher.exe", "resources/app.asar", "updater.exe",
                                    "vornix.tarnwick.exe"};
  // Adding 10000 keeps the numbers at five digits (file10004 to file11999), so sorting them as
  // text keeps numeric order.
  for (int i = 4; i < kFiles; ++i) paths.push_back("data/file" + std::to_string(10000 + i));
  // A manifest lists its paths in lower-cased byte order; these are all lower case, so a plain
  // sort gives it.
  std::sort(paths.begin(), paths.end());
  // The division rounds down: 1073741824 / 2000 is 536870 bytes a file, so the files together hold
  // 1824 bytes less than kTotalBytes.
  std::string content(kTotalBytes / kFiles, '\0');
  for (size_t i = 0; i < paths.size(); ++i) {
    // Since at is a multiple of 4096, the cast leaves the low byte of i: file 3 gets the value 3
    // at each step. One buffer serves all files, as each pass overwrites the same positions.
    for (size_t at = 0; at < content.size(); at += 4096) content[at] = static_cast<char>(i + at);
    if (!WriteText(directory + "/" + paths[i], content)) return false;
    manifest.entries.push_back({paths[i], HexOf(content), content.size()});
  }
  // The stream creates files without execute permission, so it is added to the launcher of both
  // versions.
  fs::permissions(directory + "/launcher.exe", fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(root + "/versions/1/launcher.exe", fs::perms::owner_all, fs::perm_options::add);
  const std::string text = vornix::FormatManifest(manifest);
  vornix::ByteBuffer signature;
  // The signature covers exactly the bytes of text, which are later written unchanged as
  // manifest.txt.
  if (!vornix::platform::SignRsaSha256(private_pem, reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size(), signature)) {
    return false;
  }
  vornix::StateRecord record;
  record.current = 2;
  record.previous = 1;
  record.highest = 2;
  std::string state;
  // The order matters: FormatStateFile has to fill state before the last WriteText stores it, and
  // the first failure skips the rest.
  return WriteText(directory + "/manifest.txt", text) &&
         WriteText(directory + "/manifest.sig", std::string(signature.begin(), signature.end())) &&
         vornix::FormatStateFile(record, state) && WriteText(root + "/state.txt", state);
}

// Runs argv with standard output on /dev/null; its exit code, or -1.
int Run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; the child's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  // These pointers borrow from argv, which outlives the spawn; the list must end in a null
  // pointer.
  for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno.
  if (error != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal has no exit code and counts as -1, which callers treat like any
  // other non-zero result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename Work>
double MedianMs(Work&& work, bool& ok) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    // work() stands first so that it still runs after an earlier failure, while ok, once false,
    // stays false.
    ok = work() && ok;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int, char** argv) {
  const std::string bin = fs::path(argv[0]).parent_path().string();
  const std::string doctor = bin + "/vornix-doctor";
  const std::string keys = std::string(VORNIX_SOURCE_DIR) + "/keys";
  const std::string private_pem = ReadText(keys + "/development_private_key.pem");
  const std::string public_pem = keys + "/development_public_key.pem";
  vornix::ByteBuffer blob;
  if (!vornix::PublicKeyBlobFromPem(ReadText(public_pem), blob)) {
    std::fprintf(stderr, "cannot read %s\n", public_pem.c_str());
    return 1;
  }

  std::string root = (fs::temp_directory_path() / "vornix-bench-doctor-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so root then names the new directory.
  if (mkdtemp(root.data()) == nullptr) return 1;
  std::error_code error;
  // Errors are not looked at here; a missing directory shows up when MakeInstall cannot write into
  // it.
  fs::create_directories(root + "/versions/1", error);
  fs::create_directories(root + "/versions/2/resources", error);
  fs::create_directories(root + "/versions/2/data", error);
  if (!MakeInstall(root, private_pem)) {
    std::fprintf(stderr, "cannot make the install in %s\n", root.c_str());
    fs::remove_all(root, error);
    return 1;
  }

  bool ok = true;
  // Once untimed, so that every run reads from the page cache.
  ok = vornix::VerifyVersionWithKey(root, 2, blob.data(), blob.size());
  const double verify =
      MedianMs([&] { return vornix::VerifyVersionWithKey(root, 2, blob.data(), blob.size()); }, ok);
  // The time covers the whole life of the child, from spawn until waitpid has collected it.
  const double text = MedianMs(
      [&] {
        return Run({doctor, "--public-key", public_pem, root}) == 0;
      },
      ok);
  const double json = MedianMs(
      [&] {
        return Run({doctor, "--json", "--public-key", public_pem, root}) == 0;
      },
      ok);
  // Comes before the test of ok, so that the install is removed after a failed check too.
  fs::remove_all(root, error);
  if (!ok) {
    std::fprintf(stderr,
                 "a check failed: the version did not verify or the doctor did not say 0\n");
    return 1;
  }
  // verify is in milliseconds: 500 ms for 1 GiB gives 2.00 GiB/s.
  const double gib_per_s = static_cast<double>(kTotalBytes) / (1 << 30) / (verify / 1000);
  std::printf("version of %d files, %.0f MiB, median of %d runs\n", kFiles,
              static_cast<double>(kTotalBytes) / (1 << 20), kRuns);
  std::printf("VerifyVersionWithKey in process  %8.1f ms  (%.2f GiB/s)\n", verify, gib_per_s);
  // The signed figure is the doctor's extra time: 520 ms against 500 ms prints +20.0 ms.
  std::printf("vornix-doctor (text)             %8.1f ms  (%+.1f ms)\n", text, text - verify);
  std::printf("vornix-doctor --json             %8.1f ms  (%+.1f ms)\n", json, json - verify);
  return 0;
}
