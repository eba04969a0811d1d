// A stand-in for a version's launcher.exe, for the hand-off tests and the end-to-end suite.
//
// On every start it first appends one record to launcher-record.txt in its own directory (the
// directory of /proc/self/exe), written with one write and fsynced before anything else happens:
//
//   pid=<pid>
//   sid=<session id>
//   start_ns=<CLOCK_MONOTONIC at the top of main, in nanoseconds>
//   argc=<count>
//   argv.<i>=<argument i>                  one line per argument, argv.0 included
//   cwd=<working directory>
//   event_set=<1 when VORNIX_LAUNCHER_EVENT is set, else 0>
//   event=<its value>                      only when set
//   event_entries=<how many entries of that name the environment holds>
//   fd.<n>=<readlink of /proc/self/fd/n>   one line per open descriptor
//   sigblk=<SigBlk of /proc/self/status>
//   sigign=<SigIgn of /proc/self/status>
//   end
//
// Values run to the end of the line; a key ends at the first "=".
//
// Then it runs the steps of behaviour.txt in its own directory, one per line, in order:
//   signal               signal the launch event named in VORNIX_LAUNCHER_EVENT
//   signal-after-ms N    sleep N ms, then signal
//   sleep-ms N           sleep N ms
//   exit N               end with exit code N
//   signal-exit N        signal, then end with exit code N
//   wait-file NAME       wait (at most a minute) until a file NAME exists beside it
//   kill-self            end by SIGKILL
//   hang                 never signal and never end (until killed)
// A signal that cannot reach the event ends the launcher at once with exit code 90; an unknown
// step ends it with 91. After the last step it ends with exit code 0. Without behaviour.txt the
// steps are "signal" and "sleep-ms 3000": a launcher that reports ready and runs on a short while.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launch/launcher_steps.h"

extern char** environ;

namespace {

std::string OwnDirectory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n <= 0 || n == sizeof(buffer)) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::string StatusField(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      size_t start = line.find_first_not_of(" \t", key.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

std::string MakeRecord(long long start_ns, int argc, char** argv) {
  std::ostringstream record;
  record << "pid=" << getpid() << "\n";
  record << "sid=" << getsid(0) << "\n";
  record << "start_ns=" << start_ns << "\n";
  record << "argc=" << argc << "\n";
  for (int i = 0; i < argc; ++i) record << "argv." << i << "=" << argv[i] << "\n";
  char cwd[4096];
  record << "cwd=" << (getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "") << "\n";
  const char* event = getenv("VORNIX_LAUNCHER_EVENT");
  record << "event_set=" << (event != nullptr ? 1 : 0) << "\n";
  if (event != nullptr) record << "event=" << event << "\n";
  int event_entries = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "VORNIX_LAUNCHER_EVENT=", 22) == 0) ++event_entries;
  }
  record << "event_entries=" << event_entries << "\n";
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      int fd = atoi(entry->d_name);
      if (fd == dirfd(fds)) continue;
      char target[4096];
      ssize_t n = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target,
                           sizeof(target) - 1);
      record << "fd." << fd << "=" << std::string(target, n > 0 ? static_cast<size_t>(n) : 0)
             << "\n";
    }
    closedir(fds);
  }
  record << "sigblk=" << StatusField("SigBlk") << "\n";
  record << "sigign=" << StatusField("SigIgn") << "\n";
  record << "end\n";
  return record.str();
}

void AppendRecord(const std::string& directory, const std::string& record) {
  int fd = open((directory + "/launcher-record.txt").c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size())) fsync(fd);
  close(fd);
}

void SleepMs(long ms) {
  timespec duration = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&duration, &duration) != 0) {
  }
}

std::vector<std::string> Steps(const std::string& directory) {
  std::ifstream file(directory + "/behaviour.txt");
  if (!file) return {"signal", "sleep-ms 3000"};
  std::vector<std::string> steps;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty()) steps.push_back(line);
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long start_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;

  std::string directory = OwnDirectory();
  AppendRecord(directory, MakeRecord(start_ns, argc, argv));

  vornix::testing::LauncherSystem system;
  system.sleep_ms = SleepMs;
  system.file_exists = [&](const std::string& name) {
    return access((directory + "/" + name).c_str(), F_OK) == 0;
  };
  system.kill_self = [] { kill(getpid(), SIGKILL); };
  system.hang = [] {
    for (;;) pause();
  };
  return vornix::testing::RunLauncherSteps(Steps(directory), system);
}
