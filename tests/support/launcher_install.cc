#include "support/launcher_install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/child_mode.h"
#include "support/temp_dir.h"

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

std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace vornix::testing
