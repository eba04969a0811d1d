// Installing the test launcher and reading back its records.

#include "support/launcher_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fs/path.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

namespace vornix::testing {

std::string TestLauncherPath() {
  return JoinPath(BinDir(), std::string("test-launcher") + platform::ExecutableSuffix());
}

void InstallTestLauncher(const std::string& directory, const std::string& behaviour) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string launcher = JoinPath(directory, "launcher.exe");
  // A signed version already holds a launcher.exe, and without overwrite_existing the copy would
  // fail on it.
  fs::copy_file(TestLauncherPath(), launcher, fs::copy_options::overwrite_existing, error);
  if (error)
    ADD_FAILURE() << "copying the test launcher to " << launcher << ": " << error.message();
  fs::permissions(launcher, fs::perms(0755), error);
  if (!behaviour.empty()) WriteFileOrDie(JoinPath(directory, "behaviour.txt"), behaviour);
}

std::vector<LauncherRecord> ReadLauncherRecords(const std::string& directory) {
  std::vector<LauncherRecord> records;
  std::ifstream in(JoinPath(directory, "launcher-record.txt"));
  LauncherRecord record;
  std::string line;
  while (std::getline(in, line)) {
    // Only "end" stores a record, so the lines of a launcher that is still writing are left out.
    if (line == "end") {
      records.push_back(record);
      record.clear();
      continue;
    }
    // Splits at the first '=', so "argv.1=--a=b" gives the key "argv.1" and the value "--a=b".
    size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return records;
}

std::map<int, std::string> RecordedDescriptors(const LauncherRecord& record) {
  std::map<int, std::string> descriptors;
  for (const auto& [key, value] : record) {
    // "fd.2" becomes descriptor 2; keys without the prefix are passed over.
    if (key.rfind("fd.", 0) == 0) descriptors[std::stoi(key.substr(3))] = value;
  }
  return descriptors;
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error argument, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace vornix::testing
