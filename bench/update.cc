// The update of a 1 GiB version of 2000 files to a release that changes 20 of them and inserts
// 1 MiB into the middle of its one 256 MiB file: the bytes sent against the bytes changed, the
// update's time against one plain parallel download of the same bytes over the same transport
// plus the check of the new version a start makes anyway, a publish's time, and the updater's
// peak memory (vornix-update run as a child, its maximum resident set).
//
// usage: bench-update [scale, default 1] [channel address, default file:// of the channel built]
// With an address, that server must serve the channel the benchmark writes (its path is printed
// before the update runs, and the benchmark waits for a line on standard input).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetch_url.h"
#include "fs/path.h"
#include "manifest/version_check.h"
#include "state/state_record.h"
#include "state/state_save.h"
#include "support/version_fixture.h"
#include "update/chunk_index.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The exit code stays -1 when the child could not be started or waited for, or was killed by a
// signal. The peak is in KiB, as Linux reports it.
struct ChildResult {
  int exit_code = -1;
  long max_rss_kib = 0;
};

// Runs argv with its standard output to out (or /dev/null) and gives its exit code and peak
// resident set.
ChildResult Run(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  // raw borrows the characters of argv's strings, which outlive the spawn, and ends with the null
  // pointer posix_spawn needs. The first string must be a path, since PATH is not searched.
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the file itself as its standard output, emptying an earlier one. Its standard
  // error stays that of the benchmark, so messages of a failing tool remain visible.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ChildResult result;
  if (error != 0) return result;
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child. The total over all children would also take in the
  // publisher runs before the update.
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

// Noise that does not compress, different for every seed.
void FillNoise(std::vector<char>& buffer, uint64_t& state) {
  for (char& byte : buffer) {
    // A linear congruential step modulo 2^64. The low bits of such a state repeat after short
    // periods, so the top byte is the one used.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<char>(state >> 56);
  }
}

bool WriteNoiseFile(const std::string& path, uint64_t size, uint64_t seed) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  // The odd multiplier maps different seeds to different states, so each file's bytes depend on
  // its seed alone and not on the order of writing.
  uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 7;
  for (uint64_t done = 0; done < size;) {
    FillNoise(buffer, state);
    // The buffer is filled whole each time, and the last write takes just what is left.
    const uint64_t n = std::min<uint64_t>(buffer.size(), size - done);
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    done += n;
  }
  return static_cast<bool>(out);
}

// The big file with insert_size bytes of fresh noise put in at its middle.
bool WriteWithInsertion(const std::string& from, const std::string& to, uint64_t insert_size) {
  // from and to must be different files: to is emptied before the first read.
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  const uint64_t size = fs::file_size(from);
  std::vector<char> buffer(1 << 20);
  uint64_t done = 0;
  // Copies up to an absolute offset in the source. done lives outside, so the second call goes on
  // where the first stopped; the inserted bytes are not counted in it.
  const auto copy = [&](uint64_t until) {
    while (done < until) {
      const auto n = static_cast<std::streamsize>(std::min<uint64_t>(buffer.size(), until - done));
      in.read(buffer.data(), n);
      out.write(buffer.data(), n);
      done += static_cast<uint64_t>(n);
    }
  };
  // For 256 MiB this writes 128 MiB, then the insertion, then the other 128 MiB. The second half
  // keeps its bytes but sits 1 MiB further on, so comparing by offset would find nothing unchanged
  // there.
  copy(size / 2);
  uint64_t state = 0xabcdef;
  std::vector<char> inserted(insert_size);
  FillNoise(inserted, state);
  out.write(inserted.data(), static_cast<std::streamsize>(inserted.size()));
  copy(size);
  return static_cast<bool>(out);
}

bool Publish(const std::string& bin, const std::string& directory, uint64_t sequence,
             const std::string& channel, double& seconds) {
  const std::string key = std::string(VORNIX_SOURCE_DIR) + "/keys/development_private_key.pem";
  const std::string tool = bin + "/vornix-publish";
  // Signing needs the manifest written by the step before it, and a failure of either skips the
  // channel step.
  if (Run({tool, "manifest", directory, "--sequence", std::to_string(sequence), "--version",
           "1.0.0." + std::to_string(sequence)})
              .exit_code != 0 ||
      Run({tool, "sign", directory, "--private-key", key}).exit_code != 0) {
    return false;
  }
  // The clock covers adding to the channel alone, not the manifest and signing. When an earlier
  // step fails, seconds keeps the caller's value.
  const Clock::time_point start = Clock::now();
  const bool added =
      Run({tool, "channel", "add", channel, directory, "--private-key", key}).exit_code == 0;
  seconds = Seconds(start);
  return added;
}

std::set<std::string> Objects(const std::string& channel) {
  std::set<std::string> names;
  // Keeps bare file names; ObjectRelativePath turns one back into its place below the channel. The
  // directory must exist, as iterating a missing one throws, so this is called after a publish.
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(channel) / vornix::kChannelObjectsDirectory)) {
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
  const std::string given_address = argc > 2 ? argv[2] : "";
  const std::string bin = vornix::bench::BinDir();
  vornix::bench::BenchDir work;
  const std::string v2 = work.path() + "/publisher/2";
  const std::string v3 = work.path() + "/publisher/3";
  const std::string channel = work.path() + "/channel";
  const std::string root = work.path() + "/install";

  // scale shrinks the file sizes while the number of files stays at 2000.
  const uint64_t big_size = static_cast<uint64_t>(256.0 * 1048576 * scale);
  const uint64_t inserted = 1048576;
  const size_t small_count = 1996;
  // 2000 files less the large one leave 1999 to share the other 768 MiB: at scale 1 that is
  // 805306368 / 1999, cut to 402854 bytes each.
  const uint64_t small_size =
      static_cast<uint64_t>((1024.0 * 1048576 * scale - static_cast<double>(big_size)) / 1999);
  std::vector<std::pair<std::string, uint64_t>> files = {{"launcher.exe", small_size},
                                                         {"resources/app.asar", big_size},
                                                         {"updater.exe", small_size},
                                                         {"vornix.tarnwick.exe", small_size}};
  for (size_t i = 0; i < small_count; ++i) {
    char name[64];
    // i % 40 spreads the files over 40 directories, and the full i keeps each name unique.
    std::snprintf(name, sizeof name, "data/%02zu/file%04zu.pak", i % 40, i);
    files.emplace_back(name, small_size);
  }
  std::printf("version: %zu files, %.1f MiB (one file of %.1f MiB, the others %.1f KiB)\n",
              files.size(), MiB(big_size + small_size * (files.size() - 1)), MiB(big_size),
              static_cast<double>(small_size) / 1024.0);
  // A seed of its own for each file, so that no two have the same content and a publish cannot
  // store one object for both.
  uint64_t seed = 1;
  for (const auto& [path, size] : files) {
    if (!WriteNoiseFile((fs::path(v2) / path).string(), size, seed++)) return 1;
  }
  double first_publish = 0;
  if (!Publish(bin, v2, 2, channel, first_publish)) {
    std::fprintf(stderr, "publishing version 2 failed\n");
    return 1;
  }
  // Must be taken before version 3 is published, as the new objects are found by what this set
  // lacks.
  const std::set<std::string> objects_before = Objects(channel);

  // Version 3: 20 files rewritten (the four every manifest lists among them), 1 MiB inserted in
  // the middle of the large one.
  fs::copy(v2, v3, fs::copy_options::recursive);
  // The copied manifest and signature describe version 2; Publish makes new ones for this
  // directory.
  fs::remove(v3 + "/manifest.txt");
  fs::remove(v3 + "/manifest.sig");
  uint64_t changed_bytes = inserted;
  std::vector<std::string> changed = {"launcher.exe", "updater.exe", "vornix.tarnwick.exe"};
  // Adds 17 data files, 97 apart, to the three named. The last has i = 16 * 97 = 1552, well inside
  // the 1996.
  for (size_t i = 0; changed.size() < 20; i += 97) changed.push_back(files[4 + i].first);
  for (const std::string& path : changed) {
    // The seeds start at 3001, clear of the 1 to 2000 used for version 2, so no rewritten file
    // repeats old content. The tree was copied and not linked, so writing in place leaves version
    // 2 as it was.
    WriteNoiseFile((fs::path(v3) / path).string(), small_size, 1000 + seed++);
    // At scale 1 the sum comes to 1048576 + 20 * 402854 = 9105656 bytes, or 8.68 MiB.
    changed_bytes += small_size;
  }
  fs::remove(v3 + "/resources/app.asar");
  if (!WriteWithInsertion(v2 + "/resources/app.asar", v3 + "/resources/app.asar", inserted)) {
    return 1;
  }
  double next_publish = 0;
  if (!Publish(bin, v3, 3, channel, next_publish)) {
    std::fprintf(stderr, "publishing version 3 failed\n");
    return 1;
  }
  uint64_t new_object_bytes = 0;
  std::vector<std::string> new_objects;
  for (const std::string& name : Objects(channel)) {
    if (objects_before.count(name) != 0) continue;
    new_objects.push_back(name);
    // Sizes as the objects lie in the channel, which is what a download of them has to carry.
    new_object_bytes += fs::file_size(fs::path(channel) / vornix::ObjectRelativePath(name, '/'));
  }
  // The installed version's index too: the updater finds the chunks of the installed file by it.
  const uint64_t metadata_bytes = fs::file_size(channel + "/pointer.txt") +
                                  fs::file_size(channel + "/pointer.sig") +
                                  fs::file_size(channel + "/versions/3/manifest.txt") +
                                  fs::file_size(channel + "/versions/3/manifest.sig") +
                                  fs::file_size(channel + "/versions/3/index.txt") +
                                  fs::file_size(channel + "/versions/2/index.txt");

  // The player's install: the baseline, version 2 (hard links to the publisher's files), current
  // and confirmed.
  fs::create_directories(root + "/versions/1");
  // Version 1 needs its files to be there but no real content.
  for (const char* name : {"vornix.tarnwick.exe", "launcher.exe", "updater.exe"}) {
    std::ofstream(root + "/versions/1/" + name) << "baseline\n";
  }
  // Hard links avoid a second copy of the data and need one file system, which the shared work
  // directory gives. A file rewritten in place here would change in the publisher's directory too.
  fs::copy(v2, root + "/versions/2",
           fs::copy_options::recursive | fs::copy_options::create_hard_links);
  fs::copy_file(bin + "/vornix-bootstrap", root + "/vornix-bootstrap");
  if (!vornix::SaveState(root, vornix::StateRecord{2, 1, 0, 0, 2, 0})) return 1;
  const std::string address = given_address.empty() ? "file://" + channel : given_address;
  // The channel's path is new in every run, so a server can be pointed at it only now.
  if (!given_address.empty()) {
    std::printf("serve %s at %s, then press enter\n", channel.c_str(), address.c_str());
    std::string line;
    std::getline(std::cin, line);
  }
  // Drops the page cache and leaves dentries and inodes. The same call comes before the plain
  // download and the check, so that the three timed parts start alike.
  vornix::bench::DropCaches(true);

  const Clock::time_point update_start = Clock::now();
  const std::string json = work.path() + "/update.json";
  // Standard output goes to a file, which is read for the byte count and the phases after the
  // clock has stopped.
  const ChildResult update =
      Run({bin + "/vornix-update", "--json", "--channel", address, root}, json);
  const double update_seconds = Seconds(update_start);
  if (update.exit_code != 0) {
    std::fprintf(stderr, "the update failed: %s\n", vornix::bench::ReadFile(json).c_str());
    return 1;
  }
  const std::string report = vornix::bench::ReadFile(json);
  const size_t at = report.find("\"bytes_fetched\":");
  // 16 is the length of the key with its quotes and colon, so the number starts there and strtoull
  // stops at the first character that is no digit.
  const uint64_t fetched =
      at == std::string::npos ? 0 : std::strtoull(report.c_str() + at + 16, nullptr, 10);

  // The same bytes in one plain parallel download over the same transport, and the check of the
  // new version that a start makes anyway.
  vornix::bench::DropCaches(true);
  const Clock::time_point plain_start = Clock::now();
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The atomic counter gives each index to one thread, so no object is fetched twice, and a
      // thread held up by a slow object does not hold up the others.
      for (size_t i = next++; i < new_objects.size(); i = next++) {
        vornix::platform::FetchRequest request;
        request.url = address + "/" + vornix::ObjectRelativePath(new_objects[i], '/');
        request.max_bytes = 1 << 21;
        // The callback accepts every piece and keeps none, so neither hashing nor writing in this
        // benchmark adds to the download's time.
        vornix::fetch::FetchUrl(
            request, [](std::span<const uint8_t>) { return true; }, nullptr);
      }
    });
  }
  // The clock is read after the last thread has ended, and the counter and list they share by
  // reference must live until then.
  for (std::thread& thread : threads) thread.join();
  const double plain_seconds = Seconds(plain_start);
  vornix::bench::DropCaches(true);
  const Clock::time_point verify_start = Clock::now();
  // Checks the version 3 that the update put into the install; this also decides the exit code.
  const bool verified = vornix::VerifyVersion(root, 3);
  const double verify_seconds = Seconds(verify_start);

  std::printf(
      "publish: version 2 (every object new) %.2f s, version 3 (%zu new objects, %.1f MiB) "
      "%.2f s\n",
      first_publish, new_objects.size(), MiB(new_object_bytes), next_publish);
  std::printf("bytes changed: %.2f MiB (20 files and 1 MiB inserted; incompressible)\n",
              MiB(changed_bytes));
  // Metadata is taken off before the division, since the goal allows it on top. For 8.68 MiB
  // changed, 1.5 x permits about 13.03 MiB of objects.
  std::printf(
      "bytes sent: %.2f MiB, of which %.1f KiB metadata: %.3f x the changed bytes "
      "(goal <= 1.5 x plus metadata)\n",
      MiB(fetched), static_cast<double>(metadata_bytes) / 1024.0,
      static_cast<double>(fetched - metadata_bytes) / static_cast<double>(changed_bytes));
  // Taking the insertion off leaves the 20 rewritten files, and the large file is then added whole
  // in its new length: at scale 1, 7.68 + 257 = 264.68 MiB.
  std::printf(
      "  whole files instead of chunks would send %.2f MiB; an ideal delta against the "
      "same path, at least %.2f MiB\n",
      MiB(changed_bytes - inserted + big_size + inserted), MiB(changed_bytes));
  // The two parts are added because an update has to do both: fetch the bytes and check the
  // version.
  std::printf(
      "update: %.2f s (cold cache); plain parallel download of those bytes %.2f s + the "
      "start's check of the new version %.2f s (%s) = %.2f s: %.2f x (goal <= 1.3 x)\n",
      update_seconds, plain_seconds, verify_seconds, verified ? "passes" : "FAILS",
      plain_seconds + verify_seconds, update_seconds / (plain_seconds + verify_seconds));
  // When each phase began, from the progress events.
  std::string phases;
  std::string last_phase;
  for (size_t line = 0; line < report.size();) {
    // A last line without a newline gives npos, which min turns into the end of the report.
    const size_t end = std::min(report.find('\n', line), report.size());
    const std::string event = report.substr(line, end - line);
    const size_t phase_at = event.find("\"phase\":\"");
    const size_t elapsed_at = event.find("\"elapsed_ms\":");
    // Lines without both keys are passed over, so other output among the events does no harm.
    if (phase_at != std::string::npos && elapsed_at != std::string::npos) {
      const std::string phase =
          event.substr(phase_at + 9, event.find('"', phase_at + 9) - phase_at - 9);
      // Consecutive events of one phase give a single entry with the time of the first. A phase
      // that comes back after another is listed again.
      if (phase != last_phase) {
        phases += " " + phase + " at " +
                  std::to_string(std::strtoull(event.c_str() + elapsed_at + 13, nullptr, 10)) +
                  " ms,";
        last_phase = phase;
      }
    }
    // Steps over the newline; after the last line this passes the size and ends the loop.
    line = end + 1;
  }
  // The end is measured here and includes starting the process, whereas the phase times are the
  // updater's own.
  std::printf("  phases:%s end at %.0f ms\n", phases.c_str(), update_seconds * 1000);
  std::printf("updater's peak memory: %.1f MiB (goal < 64 MiB)\n",
              static_cast<double>(update.max_rss_kib) / 1024.0);
  // A missed goal is only printed; the exit code tells whether the updated version verified.
  return verified ? 0 : 1;
}
