// The threads of ListedFilesMatchInParallel and how their answer is made the single thread's.

#include "manifest/parallel_check.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "base/cleanup.h"
#include "base/refusal.h"
#include "fs/sha256.h"
#include "manifest/listed_file.h"
#include "platform/read_ahead.h"

namespace vornix {
namespace {

// The listed files hashed by several threads, each taking the next file of one list, largest
// first, so that a few large files among many small ones do not leave the end on one core. The
// check starts with a thread per CPU; when the first file this thread opens is not in the page
// cache, it starts more, up to the count for the disk, since the files then come from there.
// The answer is the one the single thread gives: each file is hashed at most once, and the refusals
// of the first failing file in manifest order are the ones reported. Without a refusal listener any
// failure stops all work; with one, only the files after the failing one in manifest order are
// stopped, since an earlier one might still fail and its reason is the one the single thread
// would report.
class ParallelCheck {
 public:
  ParallelCheck(const std::string& version_directory, const Manifest& manifest,
                platform::UniqueFileHandle* launcher, bool from_disk)
      : version_directory_(version_directory),
        entries_(manifest.entries),
        launcher_(launcher),
        keep_earlier_files_(RefusalsWanted()),
        from_disk_(from_disk) {}

  // Takes everything the threads need before any starts: false when memory is short, and the
  // files are then better hashed on one thread, which needs less.
  bool Prepare(size_t workers, size_t disk_workers) noexcept {
    first_workers_ = workers;
    most_workers_ = std::max(workers, disk_workers);
    try {
      order_.resize(entries_.size());
      for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
      std::stable_sort(order_.begin(), order_.end(),
                       [this](size_t a, size_t b) { return entries_[a].size > entries_[b].size; });
      std::vector<std::atomic<bool>> stop(entries_.size());
      stop_.swap(stop);
      buffers_.reset(new uint8_t[BufferOffset(most_workers_)]);
      threads_.reserve(most_workers_ - 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Memory that runs out on any thread ends the check with that exception, on this thread, as
  // it would on one.
  bool Run(size_t workers) {
    const Cleanup join_all([&] {
      for (std::thread& thread : threads_) thread.join();
    });
    StartThreads(workers);
    Work(buffers_.get(), kHashChunkBytes, true);
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();

    if (exception_ != nullptr) std::rethrow_exception(exception_);
    if (first_failure_ == kNoFailure) return true;
    for (const std::string& reason : first_reasons_) DeliverRefusal(reason);
    return false;
  }

 private:
  static constexpr size_t kNoFailure = SIZE_MAX;
  // The read size of a thread started for the disk. Such a thread mostly waits for the disk,
  // whose read-ahead sets the size of its requests, and the smaller buffer keeps the memory of
  // sixteen threads within a start's bound (a 64 KiB buffer each took 0.7 MiB more at the peak).
  static constexpr size_t kDiskChunkBytes = 16384;

  // Threads until there are workers with this one; only this thread starts them.
  void StartThreads(size_t workers) noexcept {
    workers = std::min(workers, most_workers_);
    for (size_t i = threads_.size() + 1; i < workers; ++i) {
      try {
        threads_.emplace_back(&ParallelCheck::Work, this, buffers_.get() + BufferOffset(i),
                              i < first_workers_ ? kHashChunkBytes : kDiskChunkBytes, false);
      } catch (const std::exception&) {
        // No thread or no memory for one: the files left run on the threads that did start,
        // this one at least.
        return;
      }
    }
  }

  // probe_first: this thread's first file tells whether the files come from the disk.
  // Where the buffer of thread i begins: the first workers read kHashChunkBytes at a time, the
  // ones started for the disk kDiskChunkBytes.
  size_t BufferOffset(size_t i) const {
    const size_t first = std::min(i, first_workers_);
    return first * kHashChunkBytes + (i - first) * kDiskChunkBytes;
  }

  void Work(uint8_t* buffer, size_t buffer_bytes, bool probe_first) noexcept {
    const FileOpened probe = [this](const platform::UniqueFileHandle& fd, uint64_t size) {
      if (from_disk_ || !platform::StartIsInPageCache(fd, size)) {
        StartThreads(most_workers_);
      }
    };
    const FileOpened none;
    try {
      for (;;) {
        size_t position = next_.fetch_add(1, std::memory_order_relaxed);
        if (position >= order_.size()) return;
        size_t index = order_[position];
        if (stop_[index].load(std::memory_order_relaxed)) continue;
        const ManifestEntry& entry = entries_[index];
        // A thread that hashes for a caller who wants reasons wants them too.
        RefusalListener capture(keep_earlier_files_ ? RefusalListener::Scope::kCallingThread
                                                    : RefusalListener::Scope::kThread);
        std::string hex;
        // Only the one thread that takes the launcher's entry writes launcher_.
        bool matched = Sha256FileHex(EntryDiskPath(version_directory_, entry), entry.size, buffer,
                                     buffer_bytes, stop_[index], hex, KeptFor(entry, launcher_),
                                     probe_first ? probe : none) &&
                       DigestMatches(entry, hex);
        probe_first = false;
        // A file stopped on the way has no answer, and needs none: an earlier one failed.
        if (!matched && !stop_[index].load(std::memory_order_relaxed)) {
          Fail(index, capture.TakeReasons());
        }
      }
    } catch (...) {
      Abort(std::current_exception());
    }
  }

  void Fail(size_t index, std::vector<std::string> reasons) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= first_failure_) return;
    first_failure_ = index;
    first_reasons_.swap(reasons);
    for (size_t i = keep_earlier_files_ ? index + 1 : 0; i < stop_.size(); ++i) {
      stop_[i].store(true, std::memory_order_relaxed);
    }
  }

  // Every thread stops; the first exception is the one the check ends with.
  void Abort(std::exception_ptr exception) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exception_ == nullptr) exception_ = std::move(exception);
    for (std::atomic<bool>& stop : stop_) stop.store(true, std::memory_order_relaxed);
  }

  const std::string& version_directory_;
  const std::vector<ManifestEntry>& entries_;
  platform::UniqueFileHandle* const launcher_;
  const bool keep_earlier_files_;
  const bool from_disk_;
  size_t first_workers_ = 1;
  size_t most_workers_ = 1;
  std::vector<size_t> order_;
  // One per entry: set when that file's answer is no longer needed.
  std::vector<std::atomic<bool>> stop_;
  // One read buffer per thread.
  std::unique_ptr<uint8_t[]> buffers_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  size_t first_failure_ = kNoFailure;  // guarded by mutex_, as are the two below
  std::vector<std::string> first_reasons_;
  std::exception_ptr exception_;
};

}  // namespace

std::optional<bool> ListedFilesMatchInParallel(const std::string& version_directory,
                                               const Manifest& manifest,
                                               platform::UniqueFileHandle* launcher, size_t workers,
                                               size_t disk_workers, bool from_disk) {
  ParallelCheck check(version_directory, manifest, launcher, from_disk);
  if (!check.Prepare(workers, disk_workers)) return std::nullopt;
  return check.Run(workers);
}

}  // namespace vornix
