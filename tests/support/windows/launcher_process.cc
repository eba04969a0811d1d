// The Windows form of the test launcher's process: opened by its recorded id and checked by its
// image path, and the launch events left behind.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "fs/path.h"
#include "platform/environment.h"
#include "platform/windows/wide.h"
#include "support/launcher_install.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

// Only A to Z are folded, so "C:\Bin" equals "c:\bin" while other letters must match exactly.
std::wstring FoldedPath(std::wstring path) {
  // Windows paths compare without regard to the case of ASCII letters.
  for (wchar_t& c : path) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return path;
}

// The recorded launcher's process, opened by its id, only while it runs and only when the
// process's image is the recorded launcher path, so a recycled id is never hit.
HANDLE OpenRecordedLauncher(const LauncherRecord& record, DWORD access) {
  auto pid = record.find("pid");
  auto path = record.find("argv.0");
  if (pid == record.end() || path == record.end()) return nullptr;
  // The open handle keeps the id from being reused during the checks below. SYNCHRONIZE is needed
  // for the wait and the query right for the image path. The recorded id must be a decimal number,
  // as std::stoul throws on text it cannot read.
  HANDLE process = OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                               static_cast<DWORD>(std::stoul(pid->second)));
  if (process == nullptr) return nullptr;
  std::vector<wchar_t> image(32768);
  // Goes in as the buffer's capacity and comes back as the length of the path without its
  // terminator.
  DWORD size = static_cast<DWORD>(image.size());
  std::wstring recorded;
  platform::WidenWtf8(path->second, recorded);
  // A process that has ended can still be opened while someone holds a handle to it; a zero wait
  // that times out shows that it still runs.
  if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT ||
      QueryFullProcessImageNameW(process, 0, image.data(), &size) == 0 ||
      FoldedPath(std::wstring(image.data(), size)) != FoldedPath(recorded)) {
    CloseHandle(process);
    return nullptr;
  }
  return process;
}

}  // namespace

bool LauncherRunning(const LauncherRecord& record) {
  // No extra access is needed, as the rights for the checks are added by the callee.
  HANDLE process = OpenRecordedLauncher(record, 0);
  if (process == nullptr) return false;
  CloseHandle(process);
  return true;
}

void KillLaunchers(const std::vector<LauncherRecord>& records) {
  for (const LauncherRecord& record : records) {
    HANDLE process = OpenRecordedLauncher(record, PROCESS_TERMINATE);
    if (process == nullptr) continue;
    TerminateProcess(process, 1);
    // Bounded: its files stay busy until it has gone, and the test's directory goes next.
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
}

std::vector<std::string> LaunchEventsLeft() { return {}; }

bool LeftToRunOn(const LauncherRecord& record) { return LauncherRunning(record); }

// Windows has no ended children to reap, so not running is enough. A record without "pid" or
// "argv.0" counts as gone too.
bool GoneAndReaped(const LauncherRecord& record) { return !LauncherRunning(record); }

LauncherRecord PlatformStartFields(const LauncherRecord&, const std::string& launcher,
                                   bool resume) {
  // The path is quoted even without blanks: C:\a\l.exe with resume gives "C:\a\l.exe" --resume.
  return {{"cmdline", "\"" + launcher + "\"" + (resume ? " --resume" : "")}};
}

void InstallUnstartableLauncher(const std::string& directory) {
  WriteFileOrDie(JoinPath(directory, "launcher.exe"), "not a program image\n");
}

std::vector<platform::FaultCall> StartFaultCalls() { return {platform::FaultCall::kSpawn}; }

struct InheritableLeftovers::Saved {
  HANDLE event = nullptr;
};

InheritableLeftovers::InheritableLeftovers() : saved_(std::make_unique<Saved>()) {
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  saved_->event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
  if (saved_->event == nullptr) ADD_FAILURE() << "CreateEventW: error " << GetLastError();
  // An inherited handle has the same value in the child, so this decimal number is enough for a
  // child to look for it.
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(saved_->event));
  if (!platform::WriteEnvironmentVariable("VORNIX_TEST_INHERITABLE_HANDLE", value)) {
    ADD_FAILURE() << "VORNIX_TEST_INHERITABLE_HANDLE not set";
  }
}

InheritableLeftovers::~InheritableLeftovers() {
  // The variable goes before the handle is closed, so it never names a closed handle.
  platform::RemoveEnvironmentVariable("VORNIX_TEST_INHERITABLE_HANDLE");
  if (saved_->event != nullptr) CloseHandle(saved_->event);
}

void ExpectNoneInherited(const LauncherRecord& record) {
  auto inherited = record.find("inherited");
  ASSERT_NE(inherited, record.end()) << "the launcher looked for no handle";
  EXPECT_EQ(inherited->second, "0");
}

}  // namespace vornix::testing
