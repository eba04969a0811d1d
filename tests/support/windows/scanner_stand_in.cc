// The stand-in's thread: directory changes watched and each new file held open.

#include "support/windows/scanner_stand_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <vector>

#include "platform/windows/wide.h"

namespace vornix::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long a file that its creator holds without sharing is tried again, and how often.
constexpr auto kRetryFor = std::chrono::seconds(2);
constexpr DWORD kPollMs = 1;

constexpr DWORD kNotifyBytes = 64 * 1024;

struct Pending {
  std::wstring path;
  Clock::time_point seen;
};

// Appended as files are opened, so the front of the list is always the oldest.
struct Held {
  HANDLE file;
  Clock::time_point opened;
};

}  // namespace

ScannerStandIn::ScannerStandIn(const std::string& directory, DWORD share_mode, DWORD hold_ms)
    : share_mode_(share_mode), hold_ms_(hold_ms) {
  if (!platform::WidenWtf8(directory, directory_)) {
    ADD_FAILURE() << "not WTF-8: " << directory;
    return;
  }
  // Backup semantics are needed to open a directory at all; overlapped mode lets the thread wait
  // for a change and for stop_ together.
  watched_ = CreateFileW(directory_.c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  changed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watching_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watched_ == INVALID_HANDLE_VALUE || !changed_ || !stop_ || !watching_) {
    ADD_FAILURE() << "cannot watch " << directory << ": error " << GetLastError();
    return;
  }
  // Started only once every handle is valid. After an early return above, thread_ is not joinable
  // and the destructor skips the join.
  thread_ = std::thread([this] { Run(); });
  if (WaitForSingleObject(watching_, 10000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the scanner stand-in did not start watching " << directory;
  }
}

ScannerStandIn::~ScannerStandIn() {
  if (thread_.joinable()) {
    SetEvent(stop_);
    thread_.join();
  }
  // Closed after the join, since Run uses these handles until it returns.
  for (HANDLE handle : {watched_, changed_, stop_, watching_}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

void ScannerStandIn::Run() {
  // DWORD-aligned, as ReadDirectoryChangesW requires.
  std::vector<uint32_t> buffer(kNotifyBytes / sizeof(uint32_t));
  OVERLAPPED overlapped{};
  overlapped.hEvent = changed_;
  auto watch = [&] {
    ResetEvent(changed_);
    return ReadDirectoryChangesW(watched_, buffer.data(), kNotifyBytes, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &overlapped, nullptr) != 0;
  };
  bool reading = watch();
  if (!reading) ADD_FAILURE() << "ReadDirectoryChangesW: error " << GetLastError();
  // Set even if the first read failed, so that the constructor does not sit out its 10 seconds.
  SetEvent(watching_);

  std::list<Pending> pending;
  std::list<Held> held;
  const HANDLE waits[] = {changed_, stop_};
  for (;;) {
    // Without a read in progress only stop_ is waited on, which moves it from index 1 to index 0.
    // The short timeout keeps the loop turning, so retries and expired holds are handled when no
    // event comes.
    const DWORD woken =
        WaitForMultipleObjects(reading ? 2 : 1, reading ? waits : waits + 1, FALSE, kPollMs);
    if (woken == (reading ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) break;
    if (reading && woken == WAIT_OBJECT_0) {
      DWORD bytes = 0;
      // Zero bytes means that the changes did not fit the buffer and their names are lost; the
      // watch is simply started again.
      if (GetOverlappedResult(watched_, &overlapped, &bytes, FALSE) && bytes > 0) {
        const auto* base = reinterpret_cast<const uint8_t*>(buffer.data());
        for (DWORD offset = 0;;) {
          const auto* notice = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
          if (notice->Action == FILE_ACTION_ADDED ||
              notice->Action == FILE_ACTION_RENAMED_NEW_NAME) {
            // FileNameLength counts bytes and the name has no terminator: 10 bytes make 5
            // characters.
            pending.push_back(
                {directory_ + L"\\" +
                     std::wstring(notice->FileName, notice->FileNameLength / sizeof(wchar_t)),
                 Clock::now()});
          }
          if (notice->NextEntryOffset == 0) break;
          offset += notice->NextEntryOffset;
        }
      }
      // Only after the notices are walked, because the new read reuses the same buffer.
      reading = watch();
    }
    const Clock::time_point now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      HANDLE file = CreateFileW(it->path.c_str(), GENERIC_READ, share_mode_, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        held.push_back({file, now});
        ++files_opened_;
        it = pending.erase(it);
      } else if (GetLastError() == ERROR_SHARING_VIOLATION && now - it->seen < kRetryFor) {
        ++it;
      } else {
        it = pending.erase(it);
      }
    }
    while (!held.empty() && now - held.front().opened >= std::chrono::milliseconds(hold_ms_)) {
      CloseHandle(held.front().file);
      held.pop_front();
    }
  }
  // The system may write to buffer and overlapped until the read has ended, and both are locals
  // here, so the cancelled read is waited for before returning.
  if (reading) {
    CancelIoEx(watched_, &overlapped);
    DWORD bytes = 0;
    GetOverlappedResult(watched_, &overlapped, &bytes, TRUE);
  }
  for (const Held& file : held) CloseHandle(file.file);
}

}  // namespace vornix::testing
