#ifndef VORNIX_TESTS_SUPPORT_LAUNCHER_INSTALL_H_
#define VORNIX_TESTS_SUPPORT_LAUNCHER_INSTALL_H_

#include <map>
#include <string>
#include <vector>

namespace vornix::testing {

// The built test launcher, <bin>/test-launcher (with the platform's executable suffix).
std::string TestLauncherPath();

// Copies <bin>/test-launcher into directory as launcher.exe (mode 0755) and writes behaviour as
// its behaviour.txt, one step per line; an empty behaviour writes no file (the default steps).
void InstallTestLauncher(const std::string& directory, const std::string& behaviour);

// One start of the test launcher as it recorded it: key -> value ("pid", "argv.0", "fd.2", ...).
using LauncherRecord = std::map<std::string, std::string>;

// The records of launcher-record.txt in directory, in the order of the starts; none when the file
// does not exist.
std::vector<LauncherRecord> ReadLauncherRecords(const std::string& directory);

// The descriptors a record lists, as number -> link target.
std::map<int, std::string> RecordedDescriptors(const LauncherRecord& record);

// True while the recorded launcher runs (not ended, not a zombie). The Linux and Windows forms
// live in support/linux/ and support/windows/.
bool LauncherRunning(const LauncherRecord& record);

// Kills every recorded launcher that still runs and reaps those that are this process's
// children. Only a process whose executable is the recorded launcher path is killed, so a
// recycled pid is never hit.
void KillLaunchers(const std::vector<LauncherRecord>& records);

// The names in directory ("." and ".." left out); none when it does not exist.
std::vector<std::string> DirectoryNames(const std::string& directory);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_LAUNCHER_INSTALL_H_
