#ifndef VORNIX_TESTS_SUPPORT_LAUNCHER_INSTALL_H_
#define VORNIX_TESTS_SUPPORT_LAUNCHER_INSTALL_H_

// The test launcher in an install: its copy and behaviour, the records it writes at each start, and
// the platform's view of the process it became.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault.h"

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

// The launch events a hand-off left in the system: the launch FIFOs in the object directory on
// Linux; none on Windows, where an event goes with the last process that holds it.
std::vector<std::string> LaunchEventsLeft();

// True when the hand-off left the recorded launcher to run on: it runs, and on Linux it is still
// a child that nobody has waited for.
bool LeftToRunOn(const LauncherRecord& record);

// True when the recorded launcher has gone and nothing is left of it: on Linux it was also
// reaped.
bool GoneAndReaped(const LauncherRecord& record);

// What a start records in its platform's own form beyond argc, argv and cwd: on Linux a session
// of its own, on Windows the command line exactly as the system received it.
LauncherRecord PlatformStartFields(const LauncherRecord& record, const std::string& launcher,
                                   bool resume);

// Puts a launcher.exe into directory that the system refuses to start: the test launcher without
// execute permission on Linux, a file that is not a program image on Windows.
void InstallUnstartableLauncher(const std::string& directory);

// The calls whose failure fails a start after the launch event exists (the process's start, and
// on Linux the pidfd of the started process).
std::vector<platform::FaultCall> StartFaultCalls();

// For its lifetime, this process holds what a careless start would pass on to the launcher: on
// Linux a descriptor open across exec, a blocked SIGUSR1 and an ignored SIGUSR2; on Windows an
// inheritable, signalled event whose value VORNIX_TEST_INHERITABLE_HANDLE names for the launcher
// to look for.
class InheritableLeftovers {
 public:
  InheritableLeftovers();
  ~InheritableLeftovers();
  InheritableLeftovers(const InheritableLeftovers&) = delete;
  InheritableLeftovers& operator=(const InheritableLeftovers&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Expects the record of a launcher started while InheritableLeftovers were held to show none of
// them (on Linux: descriptors 0 to 2 on /dev/null and nothing else, no signal blocked or ignored).
void ExpectNoneInherited(const LauncherRecord& record);

// The names in directory ("." and ".." left out); none when it does not exist.
std::vector<std::string> DirectoryNames(const std::string& directory);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_LAUNCHER_INSTALL_H_
