#include "support/launcher_install.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_mode.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vornix::testing {

void InstallTestLauncher(const std::string& directory, const std::string& behaviour) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string launcher = directory + "/launcher.exe";
  fs::copy_file(BinDir() + "/test-launcher", launcher, fs::copy_options::overwrite_existing, error);
  if (error)
    ADD_FAILURE() << "copying the test launcher to " << launcher << ": " << error.message();
  fs::permissions(launcher, fs::perms(0755), error);
  if (!behaviour.empty()) WriteFileOrDie(directory + "/behaviour.txt", behaviour);
}

std::vector<LauncherRecord> ReadLauncherRecords(const std::string& directory) {
  std::vector<LauncherRecord> records;
  std::ifstream in(directory + "/launcher-record.txt");
  LauncherRecord record;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "end") {
      records.push_back(record);
      record.clear();
      continue;
    }
    size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return records;
}

std::map<int, std::string> RecordedDescriptors(const LauncherRecord& record) {
  std::map<int, std::string> descriptors;
  for (const auto& [key, value] : record) {
    if (key.rfind("fd.", 0) == 0) descriptors[std::stoi(key.substr(3))] = value;
  }
  return descriptors;
}

namespace {

pid_t RecordedPid(const LauncherRecord& record) {
  auto it = record.find("pid");
  return it == record.end() ? -1 : static_cast<pid_t>(std::stol(it->second));
}

bool RunsRecordedLauncher(const LauncherRecord& record) {
  pid_t pid = RecordedPid(record);
  auto path = record.find("argv.0");
  if (pid <= 0 || path == record.end()) return false;
  char target[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof(target));
  return n > 0 && std::string(target, static_cast<size_t>(n)) == path->second;
}

}  // namespace

bool LauncherRunning(const LauncherRecord& record) {
  // A zombie has no executable link any more, so this is false once the launcher has ended.
  return RunsRecordedLauncher(record);
}

void KillLaunchers(const std::vector<LauncherRecord>& records) {
  for (const LauncherRecord& record : records) {
    pid_t pid = RecordedPid(record);
    if (pid <= 0) continue;
    if (RunsRecordedLauncher(record)) kill(pid, SIGKILL);
    // Returns at once with ECHILD for a launcher that is not our child; init reaps those.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               int timeout_ms) {
  std::vector<std::string> names;
  for (const std::string& entry : environment) names.push_back(entry.substr(0, entry.find('=')));
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    bool replaced = false;
    for (const std::string& name : names) {
      replaced = replaced || (text.substr(0, name.size()) == name && text.size() > name.size() &&
                              text[name.size()] == '=');
    }
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  int error = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
  if (error != 0) {
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(error);
    return -1;
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  pollfd fd = {pidfd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&fd, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  close(pidfd);
  if (ready != 1) {
    ADD_FAILURE() << argv[0] << " did not end within " << timeout_ms << " ms";
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ready != 1) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace vornix::testing
