#ifndef VORNIX_TESTS_SUPPORT_WINDOWS_SCANNER_STAND_IN_H_
#define VORNIX_TESTS_SUPPORT_WINDOWS_SCANNER_STAND_IN_H_

// An on-access scanner's stand-in, for the tests of saves that must not notice one.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace vornix::testing {

// Stands in for an on-access virus scanner or an indexer: a thread that watches one directory
// (not its subdirectories) with ReadDirectoryChangesW and opens every file that appears in it,
// created or renamed there, for reading with share_mode, holding it for hold_ms. While the
// file's creator still holds it without sharing, the open is retried until it succeeds or the
// file is gone, as a scanner that looks at each file once it is closed.
class ScannerStandIn {
 public:
  static constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  static constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

  // Watching has begun when the constructor returns; a directory that cannot be watched fails
  // the test.
  ScannerStandIn(const std::string& directory, DWORD share_mode, DWORD hold_ms = 300);
  // Stops watching and closes every file it holds.
  ~ScannerStandIn();
  ScannerStandIn(const ScannerStandIn&) = delete;
  ScannerStandIn& operator=(const ScannerStandIn&) = delete;

  // How many files it has opened so far.
  int FilesOpened() const { return files_opened_.load(); }

 private:
  void Run();

  std::wstring directory_;
  DWORD share_mode_;
  DWORD hold_ms_;
  HANDLE watched_ = INVALID_HANDLE_VALUE;
  HANDLE changed_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE watching_ = nullptr;
  std::atomic<int> files_opened_{0};
  std::thread thread_;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_WINDOWS_SCANNER_STAND_IN_H_
