/*
 * Brings an install to the version its channel's signed pointer names, and prunes old versions.
 * Updater::Run accepts a pointer, fetches the version's metadata, then plans, downloads, builds,
 * verifies and installs. Plan settles whether a file is already staged, copied from an installed
 * version or put together from chunks; it records chunks at hand in sources_ and the others in
 * to_fetch_. FetchChunk adds what it downloads to sources_, from which BuildFile reads. Work stays
 * below the staging directory until the caller's steps place and promote it, so a later run can
 * take up one that was cut short.
 */
#include "update/updater.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/cleanup.h"
#include "base/refusal.h"
#include "build_info.h"
#include "fetch/fetch_url.h"
#include "fs/decimal.h"
#include "fs/file_io.h"
#include "fs/hex.h"
#include "fs/path.h"
#include "fs/sha256.h"
#include "manifest/listed_file.h"
#include "manifest/parser.h"
#include "manifest/signed_manifest.h"
#include "manifest/trust.h"
#include "manifest/version_check.h"
#include "platform/crypto.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_system_room.h"
#include "state/state_record.h"
#include "state/version_snapshot.h"
#include "sync/state_lock.h"
#include "update/chunk_index.h"
#include "update/chunk_object.h"
#include "update/chunker.h"
#include "update/pointer.h"

namespace vornix {
namespace {

// The first bytes by which a system that runs programs by their mode knows one (Linux).
constexpr size_t kProgramMarkBytes = 4;
// rfind from position 0 tests the beginning alone, and a head shorter than a mark does not match.
// The ELF mark is written as two literals because the E would otherwise be read as a further digit
// of the hex escape.
bool LooksLikeAProgram(const std::string& head) {
  return head.rfind("#!", 0) == 0 || head.rfind(
                                         "\x7f"
                                         "ELF",
                                         0) == 0;
}

constexpr uint32_t kLongestRetryPauseMs = 8000;
// Bounds FetchChunk where a server keeps sending a few bytes and cutting off, since progress
// starts its count of failures again.
constexpr unsigned kMostTriesPerAddress = 64;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Room kept free beyond what the staged files take: the state saves and the file system's own
// blocks for the new directories.
constexpr uint64_t kSpareRoomBytes = 16ULL * 1024 * 1024;

// Rounds to the nearest tenth in whole numbers: 1600000 bytes give (16000000 + 524288) / 1048576 =
// 15 tenths, shown as "1.5 MiB".
std::string MiB(uint64_t bytes) {
  const uint64_t tenths = (bytes * 10 + 512ULL * 1024) / (1024ULL * 1024);
  return DecimalU64(tenths / 10) + "." + DecimalU64(tenths % 10) + " MiB";
}

// Request puts in the slash itself, and FetchChunk compares addresses as text, so two spellings
// that differ in a trailing slash must become one.
std::string TrimmedAddress(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

bool Cancelled(const std::atomic<bool>* cancel) {
  // A null cancel means the run cannot be cancelled. Relaxed order is enough, because the flag
  // hands over no other data.
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Sleeps for ms, waking early when cancel is set.
void PauseUnlessCancelled(uint32_t ms, const std::atomic<bool>* cancel) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until && !Cancelled(cancel)) {
    // Short sleeps bound how long a cancel goes unnoticed, and the steady clock keeps a change of
    // the system time from stretching the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Removes the tree at path, every entry first; a symbolic link is removed, never followed.
bool RemoveTree(const std::string& path) {
  // A path that is not there counts as removed, so callers need not know whether a tree was ever
  // made. The first entry that cannot be removed ends the work and leaves the rest in place.
  if (!platform::PathExists(path)) return true;
  if (!platform::IsDirectory(path)) return platform::RemoveFile(path);
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(path, entries)) return false;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string child = JoinPath(path, entry.name);
    if (!(entry.is_directory ? RemoveTree(child) : platform::RemoveFile(child))) return false;
  }
  return platform::RemoveEmptyDirectory(path);
}

// Makes every directory on the way to the file at relative path below base.
bool MakeParentDirectories(const std::string& base, const std::string& relative,
                           std::set<std::string>& made) {
  // Each slash ends one directory: "a/b/c.txt" asks for "a", then "a/b", so a parent is made
  // before its child. made is kept across files, so a directory shared by many is made once.
  size_t slash = relative.find('/');
  while (slash != std::string::npos) {
    const std::string part = relative.substr(0, slash);
    if (made.insert(part).second) {
      // The path is put together again part by part, so that JoinPath places the separators
      // instead of the slashes of the relative path.
      std::string path = base;
      size_t start = 0;
      while (start < part.size()) {
        const size_t next = std::min(part.find('/', start), part.size());
        path = JoinPath(path, part.substr(start, next - start));
        start = next + 1;
      }
      if (!platform::MakeDirectoryDurably(path)) return false;
    }
    slash = relative.find('/', slash + 1);
  }
  return true;
}

// False for a file that is missing, longer than 64 bytes, without its final line feed or holding
// anything but one plain decimal.
bool ReadSerialFile(const std::string& root, uint64_t& serial) {
  ByteBuffer text;
  if (!ReadWholeFile(JoinPath(root, kChannelSerialFile), text, 64)) return false;
  if (text.empty() || text.back() != '\n') return false;
  return ReadDecimal(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() - 1),
                     UINT64_MAX, LeadingZeros::kRefused, serial) == DecimalForm::kNumber;
}

bool WriteSerialFile(const std::string& root, uint64_t serial) {
  const std::string path = JoinPath(root, kChannelSerialFile);
  const std::string temporary = path + ".new";
  const std::string text = DecimalU64(serial) + "\n";
  // A file left by a run that was cut short would stand in the way of WriteNewFile. The number is
  // written beside the old file and moved over it, so the old one stays whole until the new one is
  // complete.
  platform::RemoveFile(temporary);
  return WriteNewFile(temporary, ByteBuffer(text.begin(), text.end())) &&
         platform::MoveFileDurably(temporary, path);
}

// Runs work(i) for i in [0, count) on up to threads threads; stops handing out work after the
// first false, which it returns.
template <typename Work>
bool RunParallel(size_t count, unsigned threads, Work&& work) {
  // next hands each index to one worker. A failure stops the handing out, but calls of work
  // already running finish, so work must not rely on being interrupted.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto worker = [&] {
    while (!failed.load()) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      if (!work(i)) failed.store(true);
    }
  };
  // The calling thread works as well, so one thread fewer is started, and none that would find
  // nothing to do: 8 threads for 3 items start 2.
  const size_t extra = std::min<size_t>(threads == 0 ? 0 : threads - 1, count > 0 ? count - 1 : 0);
  std::vector<std::thread> pool;
  {
    // Joins in the inner scope, so the threads are done before failed is read for the result, and
    // also when starting a further thread throws; destroying a thread that was not joined would
    // end the program.
    const Cleanup join_all([&] {
      for (std::thread& thread : pool) thread.join();
    });
    for (size_t i = 0; i < extra; ++i) pool.emplace_back(worker);
    worker();
  }
  return !failed.load();
}

// Where the bytes of one chunk come from when a file is put together.
struct ChunkSource {
  std::string path;  // an installed file, or a chunk in the cache
  uint64_t offset = 0;
  // Where the channel's unsigned index of the installed version says the chunk is, unread so
  // far: its digest is checked as it is copied.
  bool unchecked = false;
};

// How one file of the new version is made.
enum class FileWay { kStaged, kCopy, kChunks };

// way starts as kChunks, so a file for which Plan finds neither a staged nor an installed copy is
// put together from chunks without a further assignment.
struct FilePlan {
  FileWay way = FileWay::kChunks;
  std::string copy_from;  // kCopy
};

// One object serves one Run. Run's own thread fills plans_, to_fetch_ and the totals before
// RunParallel starts the workers, which only read them. What workers change is atomic or locked:
// sources_, bytes_copied and bytes_reused under sources_mutex_, first_error_ under error_mutex_,
// the report times under progress_mutex_.
class Updater {
 public:
  // Options, steps and progress are held by reference and must outlive the object.
  Updater(const UpdateOptions& options, const UpdateSteps& steps, const ProgressCallback& progress,
          const std::atomic<bool>* cancel)
      : options_(options), steps_(steps), progress_(progress), cancel_(cancel) {}

  UpdateResult Run();

 private:
  // A cancel outweighs the message, because the steps below also return false when cancelled,
  // often with an empty error.
  UpdateResult Fail(std::string message) {
    result_.outcome = Cancelled(cancel_) ? UpdateOutcome::kCancelled : UpdateOutcome::kFailed;
    result_.message = Cancelled(cancel_) ? "the update was cancelled" : std::move(message);
    return result_;
  }

  platform::FetchResult Fetch(const platform::FetchRequest& request,
                              const platform::FetchSink& sink) {
    platform::FetchResult result = options_.transport ? options_.transport(request, sink, cancel_)
                                                      : fetch::FetchUrl(request, sink, cancel_);
    // Counts what failed and repeated transfers brought too, so the total can exceed the size of
    // what was kept.
    result_.bytes_fetched.fetch_add(result.bytes);
    return result;
  }

  // max_bytes is what may still come from offset on, not the size of the whole object.
  platform::FetchRequest Request(const std::string& address, const std::string& relative,
                                 uint64_t offset, uint64_t max_bytes) const {
    platform::FetchRequest request;
    request.url = address + "/" + relative;
    request.offset = offset;
    request.max_bytes = max_bytes;
    request.stall_timeout_ms = options_.stall_timeout_ms;
    request.extra_ca_file = options_.extra_ca_file;
    return request;
  }

  static std::string Describe(const platform::FetchResult& result) {
    switch (result.outcome) {
      case platform::FetchOutcome::kOk:
        // A transfer that ended normally is described only by FetchChunk, after it found fewer
        // bytes than the chunk's stored size.
        return "it ended early";
      case platform::FetchOutcome::kCancelled:
        return "cancelled";
      case platform::FetchOutcome::kSinkRefused:
        return "its bytes were refused";
      case platform::FetchOutcome::kTooLarge:
        return "the server sent more than the size limit";
      case platform::FetchOutcome::kHttpStatus:
        return "the server answered with HTTP status " + std::to_string(result.http_status);
      case platform::FetchOutcome::kTooManyRedirects:
        return "too many redirects";
      case platform::FetchOutcome::kStalled:
        return "the transfer stalled";
      case platform::FetchOutcome::kNetwork:
        return result.detail.empty() ? "the connection failed" : result.detail;
    }
    return "the transfer failed";
  }

  // kOk is in the list for FetchChunk, where it reaches this test only with bytes still missing.
  // An HTTP status, a refusal or too many redirects would likely come again, so they are not tried
  // again at the same address.
  static bool Transient(platform::FetchOutcome outcome) {
    return outcome == platform::FetchOutcome::kNetwork ||
           outcome == platform::FetchOutcome::kStalled || outcome == platform::FetchOutcome::kOk;
  }

  // Doubles from first_retry_ms up to the longest pause: 500 gives 500, 1000, 2000, 4000, 8000 and
  // then 8000 each time. The loop stops at the limit, so a high attempt cannot overflow pause.
  uint32_t RetryPause(unsigned attempt) const {
    uint64_t pause = options_.first_retry_ms;
    for (unsigned i = 0; i < attempt && pause < kLongestRetryPauseMs; ++i) pause *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(pause, kLongestRetryPauseMs));
  }

  // A small file of the channel from one address, whole, at most limit bytes; a cut transfer
  // goes on where it stopped.
  bool FetchSmall(const std::string& address, const std::string& relative, uint64_t limit,
                  ByteBuffer& bytes, std::string& error) {
    bytes.clear();
    for (unsigned attempt = 0; attempt < options_.attempts; ++attempt) {
      if (attempt > 0) PauseUnlessCancelled(RetryPause(attempt - 1), cancel_);
      if (Cancelled(cancel_)) return false;
      // bytes keeps what earlier tries brought. Its size is the offset to go on from, and what is
      // left of limit bounds the new request, so all tries together stay within limit.
      const platform::FetchResult result =
          Fetch(Request(address, relative, bytes.size(), limit - bytes.size()),
                [&](std::span<const uint8_t> piece) {
                  bytes.insert(bytes.end(), piece.begin(), piece.end());
                  return true;
                });
      // No expected length is known here, so the end of the transfer is taken as the end of the
      // file. Callers judge the content by format, signature or digest.
      if (result.outcome == platform::FetchOutcome::kOk) return true;
      error = address;
      error += "/" + relative + ": " +
               (result.outcome == platform::FetchOutcome::kTooLarge
                    ? "larger than " + DecimalU64(limit) + " bytes, refused"
                    : Describe(result));
      if (!Transient(result.outcome)) return false;
    }
    return false;
  }

  void Report(UpdatePhase phase, uint64_t done, uint64_t total, uint64_t files_done,
              uint64_t files_total, bool force) {
    if (!progress_) return;
    // Held while progress_ runs, so calls from different workers do not overlap; a slow callback
    // therefore holds up the workers that report.
    const std::lock_guard<std::mutex> hold(progress_mutex_);
    const auto now = std::chrono::steady_clock::now();
    // A new phase or force gets through at once. Other reports wait for the interval, and one that
    // comes too early is dropped, not queued.
    if (!force && phase == last_phase_ && now - last_report_ < kProgressInterval) return;
    last_phase_ = phase;
    last_report_ = now;
    progress_(UpdateProgress{phase, done, total, files_done, files_total});
  }

  bool AcceptPointer(const std::string& address, std::string& refusal);
  bool FetchVersionMetadata(std::string& error);
  bool Plan(bool base_index, std::string& error);
  bool FetchBaseIndex(const Manifest& base, ChunkIndex& index);
  bool DownloadChunks(std::string& error);
  bool FetchChunk(const ChunkRef& chunk, std::string& error);
  bool BuildFiles(std::string& error);
  bool BuildFile(size_t index, std::string& error);
  bool CheckRoom(std::string& error);
  UpdateResult Install(bool place);

  const UpdateOptions& options_;
  const UpdateSteps& steps_;
  const ProgressCallback& progress_;
  const std::atomic<bool>* cancel_;

  // UpdateResult's fields with an atomic bytes_fetched, since workers add to it at the same time.
  // The conversion reads it into a plain UpdateResult when Run returns.
  struct {
    UpdateOutcome outcome = UpdateOutcome::kFailed;
    uint64_t from = 0;
    uint64_t to = 0;
    std::string message;
    std::atomic<uint64_t> bytes_fetched{0};
    uint64_t bytes_copied = 0;
    uint64_t bytes_reused = 0;
    operator UpdateResult() const {
      return UpdateResult{outcome,      from,        to, message, bytes_fetched.load(),
                          bytes_copied, bytes_reused};
    }
  } result_;

  std::mutex progress_mutex_;
  UpdatePhase last_phase_ = UpdatePhase::kChecking;
  std::chrono::steady_clock::time_point last_report_{};

  std::string root_;
  std::vector<std::string> addresses_;
  TrustPolicy policy_;
  StateRecord state_;
  // The serial the install has on record, below which AcceptPointer refuses a pointer.
  uint64_t accepted_serial_ = 0;
  ChannelPointer pointer_;
  std::string address_;  // the address the pointer was accepted from: the others follow it
  std::string staging_;
  // <staging>/<sequence>, laid out as the version directory will be. It outlives a failed run, so
  // files finished there are found again by Plan.
  std::string tree_;
  // Unpacked chunks as files named by their digest, so those of any version can be used.
  std::string cache_;
  Manifest manifest_;
  ChunkIndex index_;
  // The version as the updater's own check hashed it, for the promote.
  VersionSnapshot snapshot_;

  std::vector<FilePlan> plans_;
  std::unordered_map<std::string, ChunkSource> sources_;  // chunk digest to where it is at hand
  std::vector<ChunkRef> to_fetch_;
  // The stored sizes of to_fetch_ added up, which is what goes over the network.
  uint64_t fetch_bytes_ = 0;
  // The full sizes of the files still to be written; files already staged are left out.
  uint64_t build_bytes_ = 0;
  std::mutex sources_mutex_;
  // Both counters start from 0 in each of the two phases that use them. done_files_ counts chunks
  // while downloading and files while building.
  std::atomic<uint64_t> done_bytes_{0};
  std::atomic<uint64_t> done_files_{0};
  std::mutex error_mutex_;
  std::string first_error_;
  // A chunk the installed version's index placed in an installed file was not there.
  std::atomic<bool> base_chunk_missing_{false};
};

// Sets pointer_ and address_ only after the last check, so a refused address leaves nothing behind
// for the next one.
bool Updater::AcceptPointer(const std::string& address, std::string& refusal) {
  ByteBuffer text;
  ByteBuffer signature;
  std::string error;
  if (!FetchSmall(address, kPointerFile, kMaxPointerBytes, text, error) ||
      !FetchSmall(address, kPointerSignatureFile, kSignatureBytes, signature, error)) {
    refusal = "the channel's pointer could not be fetched: " + error;
    return false;
  }
  RefusalListener reasons;
  ChannelPointer pointer;
  // Parsed before the signature is checked because the check needs the sequence: a statement's key
  // may be accepted for some versions and not for others. Nothing else of the pointer is used
  // until the signature holds.
  if (!ParsePointer(text, pointer)) {
    refusal = "the channel's pointer is refused: " + reasons.Joined("it breaks its format");
    return false;
  }
  reasons.Clear();
  if (!VerifyUnderTrustPolicy(policy_, text, signature, pointer.sequence)) {
    refusal = "the channel's pointer is refused: " + reasons.Joined("its signature is not trusted");
    return false;
  }
  // A nonzero options_.now takes the place of the system clock.
  const uint64_t now =
      options_.now != 0
          ? options_.now
          : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  // The second named in expires is already too late: with expires 1000, a clock at 999 accepts and
  // one at 1000 refuses.
  if (pointer.expires <= now) {
    refusal = "the channel's pointer expired on " + UtcTimeText(pointer.expires) +
              ": the publisher has not re-signed it, or the server holds back a newer one";
    return false;
  }
  // An equal serial passes, since the same pointer is served until the next one is published. With
  // 7 on record, 7 and 8 pass and 6 is refused.
  if (pointer.serial < accepted_serial_) {
    refusal = "the channel's pointer has serial " + DecimalU64(pointer.serial) +
              ", older than serial " + DecimalU64(accepted_serial_) +
              " which this install has already seen: the server sends an old pointer";
    return false;
  }
  pointer_ = pointer;
  address_ = address;
  return true;
}

bool Updater::FetchVersionMetadata(std::string& error) {
  const std::string version =
      std::string(kChannelVersionsDirectory) + "/" + DecimalU64(pointer_.sequence) + "/";
  ByteBuffer text;
  ByteBuffer signature;
  ByteBuffer index_text;
  std::string fetch_error;
  if (!FetchSmall(address_, version + kManifestFile, kMaxManifestBytes, text, fetch_error) ||
      !FetchSmall(address_, version + kSignatureFile, kSignatureBytes, signature, fetch_error) ||
      !FetchSmall(address_, version + kIndexFile, kMaxIndexBytes, index_text, fetch_error)) {
    error = "the version's metadata could not be fetched: " + fetch_error;
    return false;
  }
  // Both digests are compared before anything is written into tree_, so metadata of another
  // version does not get that far.
  if (Sha256Hex(text.data(), text.size()) != pointer_.manifest_sha256) {
    error = "the channel's manifest of version " + DecimalU64(pointer_.sequence) +
            " is not the one its pointer names";
    return false;
  }
  // The index has no signature of its own. Its digest in the signed pointer is what ties it to
  // this version.
  if (Sha256Hex(index_text.data(), index_text.size()) != pointer_.index_sha256) {
    error = "the channel's chunk index of version " + DecimalU64(pointer_.sequence) +
            " is not the one its pointer names";
    return false;
  }
  // The manifest is judged from the staged tree, by the very check that judges installed ones.
  const std::string manifest_path = JoinPath(tree_, kManifestFile);
  const std::string signature_path = JoinPath(tree_, kSignatureFile);
  // An earlier run for this version may have left both files here, and WriteNewFile needs their
  // names free.
  platform::RemoveFile(manifest_path);
  platform::RemoveFile(signature_path);
  if (!WriteNewFile(manifest_path, text) || !WriteNewFile(signature_path, signature)) {
    error = "the manifest could not be written into " + tree_;
    return false;
  }
  RefusalListener reasons;
  Manifest manifest;
  if (!LoadTrustedManifest(policy_, manifest_path, signature_path, manifest)) {
    error = "the manifest of version " + DecimalU64(pointer_.sequence) +
            " is refused: " + reasons.Joined("its signature is not trusted");
    return false;
  }
  // The directory name on the server proves nothing about the version; the signed manifest must
  // name the pointer's sequence itself.
  if (manifest.sequence != pointer_.sequence) {
    error = "the manifest names version " + DecimalU64(manifest.sequence) + ", its pointer " +
            DecimalU64(pointer_.sequence);
    return false;
  }
  reasons.Clear();
  // ParseChunkIndex needs a freshly constructed index, which index_ is because Run calls this
  // method once. Afterwards index_.files and manifest.entries share their positions, which Plan
  // and BuildFile rely on.
  if (!ParseChunkIndex(index_text, manifest, index_)) {
    error = "the channel's chunk index is refused: " + reasons.Joined("it breaks its format");
    return false;
  }
  manifest_ = std::move(manifest);
  return true;
}

// The channel's index of the installed version, which says where the chunks of its files are
// without reading them; false when the channel no longer has it or it does not fit the manifest.
bool Updater::FetchBaseIndex(const Manifest& base, ChunkIndex& index) {
  ByteBuffer text;
  std::string fetch_error;
  RefusalListener quiet(RefusalListener::Scope::kThread);
  // No signed digest is at hand for this older index, so the places it gives are marked unchecked
  // in Plan. A failure here does not fail the update: Plan then chunks the installed files
  // instead.
  return FetchSmall(address_,
                    std::string(kChannelVersionsDirectory) + "/" + DecimalU64(base.sequence) + "/" +
                        kIndexFile,
                    kMaxIndexBytes, text, fetch_error) &&
         ParseChunkIndex(text, base, index);
}

// Works in two passes over the manifest: the first picks each file's way and collects the chunks
// at hand, the second lists the chunks that remain to be fetched. It may run twice in one update,
// so it begins by emptying what the run before left. A cancel returns false and leaves error as it
// was.
bool Updater::Plan(bool base_index, std::string& error) {
  plans_.clear();
  sources_.clear();
  to_fetch_.clear();
  fetch_bytes_ = 0;
  build_bytes_ = 0;
  // Files the installed signed versions list, by digest: copied, never fetched.
  std::unordered_map<std::string, std::string> installed;
  // The current version's files by path: the base a changed file's chunks are found in.
  std::map<std::string, uint64_t> base_sizes;
  // The current version's manifest, and where each of its paths is in it.
  Manifest base_manifest;
  std::map<std::string, size_t> base_positions;
  const std::string current_directory = VersionDirectory(root_, state_.current);
  // The current version goes first. emplace keeps the first path for a digest, so a file both
  // versions hold is copied from the current one.
  std::vector<uint64_t> versions = {state_.current};
  if (state_.previous != 0 && state_.previous != state_.current)
    versions.push_back(state_.previous);
  for (uint64_t sequence : versions) {
    if (sequence == kBaselineSequence) continue;
    const std::string directory = VersionDirectory(root_, sequence);
    Manifest manifest;
    RefusalListener quiet(RefusalListener::Scope::kThread);
    // A version whose manifest does not load as trusted, or names another sequence, offers no
    // files to copy; the update goes on without it.
    if (!LoadTrustedManifest(policy_, JoinPath(directory, kManifestFile),
                             JoinPath(directory, kSignatureFile), manifest) ||
        manifest.sequence != sequence) {
      continue;
    }
    for (const ManifestEntry& entry : manifest.entries) {
      installed.emplace(entry.sha256, EntryDiskPath(directory, entry));
      if (sequence == state_.current) base_sizes[entry.path] = entry.size;
    }
    if (sequence == state_.current) {
      // Positions in the manifest are also positions in its chunk index, so a path leads straight
      // to its chunks.
      for (size_t i = 0; i < manifest.entries.size(); ++i)
        base_positions[manifest.entries[i].path] = i;
      base_manifest = std::move(manifest);
    }
  }
  ChunkIndex base_chunks;
  bool base_chunks_tried = false;
  bool base_chunks_known = false;

  plans_.assign(manifest_.entries.size(), FilePlan{});
  std::set<std::string> wanted;
  for (size_t i = 0; i < manifest_.entries.size(); ++i) {
    if (Cancelled(cancel_)) return false;
    const ManifestEntry& entry = manifest_.entries[i];
    FilePlan& plan = plans_[i];
    const std::string staged = EntryDiskPath(tree_, entry);
    // A file an earlier run finished is kept when it still has its digest.
    if (platform::PathExists(staged)) {
      std::string hex;
      RefusalListener quiet(RefusalListener::Scope::kThread);
      // Only the digest tells a finished file from one that an interrupted write left behind.
      if (Sha256FileHex(staged, entry.size, hex) && hex == entry.sha256) {
        plan.way = FileWay::kStaged;
        continue;
      }
      // RemoveTree, because a directory may be lying where the file belongs.
      if (!RemoveTree(staged)) {
        error = "the staged file " + staged + " cannot be removed";
        return false;
      }
    }
    build_bytes_ += entry.size;
    // A digest match at any path will do, so a file that was only moved or renamed between
    // versions is copied and needs no chunks.
    if (auto found = installed.find(entry.sha256); found != installed.end()) {
      plan.way = FileWay::kCopy;
      plan.copy_from = found->second;
      continue;
    }
    const std::string base = EntryDiskPath(current_directory, entry);
    // The baseline has no manifest: a file of the same path and size is copied when it has the
    // listed digest, and is a base for chunks otherwise.
    if (state_.current == kBaselineSequence && platform::PathExists(base)) {
      platform::FileStamp stamp;
      platform::UniqueFileHandle fd;
      if (platform::OpenForReading(base, fd, stamp) == platform::OpenResult::kOpened) {
        std::string hex;
        RefusalListener quiet(RefusalListener::Scope::kThread);
        // The size is compared first, which saves hashing a file that cannot match.
        if (stamp.size == entry.size && Sha256FileHex(base, entry.size, hex) &&
            hex == entry.sha256) {
          plan.way = FileWay::kCopy;
          plan.copy_from = base;
          continue;
        }
        // ChunkFile demands the exact length, so the size found on disk is kept, not the one the
        // new manifest lists.
        base_sizes[entry.path] = stamp.size;
      }
    }
    // wanted holds the chunks of this file and of the chunked files before it, so an old file can
    // supply those as well.
    for (const ChunkRef& chunk : index_.files[i]) wanted.insert(chunk.sha256);
    // The chunks of the file's old form that the new one shares are read from it in place: where
    // the installed version's index says they are, else found by chunking the file again.
    auto old = base_sizes.find(entry.path);
    // A path that is new in this version, or an old file without bytes, has no chunks to offer.
    if (old == base_sizes.end() || old->second == 0) continue;
    auto position = base_positions.find(entry.path);
    // Fetched when the first file needs it, and at most once: a failure is remembered too, so it
    // costs one request and not one per file.
    if (base_index && position != base_positions.end() && !base_chunks_tried) {
      base_chunks_tried = true;
      base_chunks_known = FetchBaseIndex(base_manifest, base_chunks);
    }
    if (base_chunks_known && position != base_positions.end()) {
      // The index gives sizes alone, so an offset is the sum of the sizes before it: chunks of
      // 100000, 200000 and 50000 bytes begin at 0, 100000 and 300000. Chunks that are not wanted
      // must still be added.
      uint64_t offset = 0;
      for (const ChunkRef& chunk : base_chunks.files[position->second]) {
        if (wanted.count(chunk.sha256) != 0)
          sources_.emplace(chunk.sha256, ChunkSource{base, offset, true});
        offset += chunk.size;
      }
    } else {
      RefusalListener quiet(RefusalListener::Scope::kThread);
      // The result is not needed: chunks found before a read failed remain usable, as each was
      // hashed from the bytes just read. The visitor returns false to stop early on a cancel.
      ChunkFile(base, old->second, [&](const uint8_t* data, size_t size, uint64_t offset) {
        const std::string digest = Sha256Hex(data, size);
        if (wanted.count(digest) != 0) sources_.emplace(digest, ChunkSource{base, offset});
        return !Cancelled(cancel_);
      });
    }
  }
  std::set<std::string> queued;
  for (size_t i = 0; i < manifest_.entries.size(); ++i) {
    if (plans_[i].way != FileWay::kChunks) continue;
    for (const ChunkRef& chunk : index_.files[i]) {
      // The test of sources_ comes first, so queued holds only chunks not at hand. Its insert then
      // lets each digest through once, however many files share the chunk.
      if (sources_.count(chunk.sha256) != 0 || !queued.insert(chunk.sha256).second) continue;
      const std::string cached = JoinPath(cache_, chunk.sha256);
      if (platform::PathExists(cached)) {
        ByteBuffer bytes;
        // A cached chunk may come from a run that ended while writing it, so its length and digest
        // are checked again before it saves a download.
        if (ReadWholeFile(cached, bytes, chunk.size) && bytes.size() == chunk.size &&
            Sha256Hex(bytes.data(), bytes.size()) == chunk.sha256) {
          sources_.emplace(chunk.sha256, ChunkSource{cached, 0});
          continue;
        }
        platform::RemoveFile(cached);
      }
      // All of the chunk's sizes come from the first place it is listed.
      to_fetch_.push_back(chunk);
      fetch_bytes_ += chunk.stored_size;
    }
  }
  return !Cancelled(cancel_);
}

bool Updater::CheckRoom(std::string& error) {
  platform::FileSystemRoom room;
  // Where the free space cannot be asked for, the update is tried anyway, and a full disk shows
  // when a write fails.
  if (!platform::QueryFileSystemRoom(staging_, room)) return true;
  uint64_t need = kSpareRoomBytes;
  // The unpacked size counts, as that is how the cache stores a chunk. Cached chunks stay until
  // Install, so they and the built files need room together: 3 MiB of chunks and 40 MiB of files
  // ask for 59 MiB with the spare room.
  for (const ChunkRef& chunk : to_fetch_) need += chunk.size;
  need += build_bytes_;
  // Some file systems also limit the number of files; that limit is compared only where the system
  // counts them.
  if (room.free_bytes < need ||
      (room.files_counted && room.free_files < manifest_.entries.size())) {
    error = "not enough free space in " + root_ + ": the update needs " + MiB(need) + ", " +
            MiB(room.free_bytes) + " are free";
    return false;
  }
  return true;
}

bool Updater::FetchChunk(const ChunkRef& chunk, std::string& error) {
  const std::string relative = ObjectRelativePath(chunk.sha256, '/');
  // The address that gave the pointer comes first, the others in their given order. Any of them
  // may supply an object, since it is asked for by digest and checked against it.
  std::vector<std::string> order = {address_};
  for (const std::string& address : addresses_) {
    if (address != address_) order.push_back(address);
  }
  for (const std::string& address : order) {
    // A new receiver for each address: bytes begun at one are not continued with those of another,
    // so bad bytes from one server cannot spoil the next one's.
    ChunkReceiver receiver(chunk);
    // A try that brought bytes starts the count of tries in a row again, up to a bound in all.
    unsigned tries = 0;
    for (unsigned attempt = 0; attempt < options_.attempts && tries < kMostTriesPerAddress;
         ++attempt, ++tries) {
      if (attempt > 0) PauseUnlessCancelled(RetryPause(attempt - 1), cancel_);
      if (Cancelled(cancel_)) return false;
      const uint64_t received_before = receiver.received();
      // Asks only for the bytes still missing, so a cut transfer is continued and what the
      // receiver has unpacked is kept.
      const platform::FetchResult result = Fetch(
          Request(address, relative, receiver.received(), chunk.stored_size - receiver.received()),
          [&](std::span<const uint8_t> piece) {
            if (!receiver.Accept(piece)) return false;
            // fetch_add returns the count before the addition, so the piece is added once more to
            // get this worker's own up-to-date total.
            const uint64_t done = done_bytes_.fetch_add(piece.size()) + piece.size();
            Report(UpdatePhase::kDownloading, done, fetch_bytes_, done_files_.load(),
                   to_fetch_.size(), false);
            return true;
          });
      if (result.outcome == platform::FetchOutcome::kOk &&
          receiver.received() == chunk.stored_size) {
        // A complete object with wrong bytes is not asked for again at this address; the next
        // address gets its turn. A refusal by Accept is treated the same way below.
        if (!receiver.Finish()) {
          error = address;
          error += "/" + relative + ": " + receiver.error();
          break;
        }
        const std::string cached = JoinPath(cache_, chunk.sha256);
        platform::RemoveFile(cached);
        if (!WriteNewFile(cached, receiver.bytes())) {
          error = "the chunk could not be written to " + cached + " (is the disk full?)";
          // Ends the whole attempt, since a local write failure would not be cured by another
          // address.
          return false;
        }
        {
          const std::lock_guard<std::mutex> hold(sources_mutex_);
          // Other workers insert at the same time. The entry is made only after the file is
          // written, so whatever sources_ names is complete.
          sources_.emplace(chunk.sha256, ChunkSource{cached, 0});
        }
        done_files_.fetch_add(1);
        return true;
      }
      if (result.outcome == platform::FetchOutcome::kSinkRefused) {
        error = address;
        error += "/" + relative + ": " + receiver.error() + ", refused";
        break;
      }
      error = address;
      error += "/" + relative + ": " + Describe(result);
      if (!Transient(result.outcome)) break;
      // The loop's increment turns this into 1, so the next pause is the shortest one. With
      // attempts at 3, two further tries without a new byte give up the address.
      if (receiver.received() > received_before) attempt = 0;
    }
  }
  return false;
}

bool Updater::DownloadChunks(std::string& error) {
  done_bytes_ = 0;
  done_files_ = 0;
  Report(UpdatePhase::kDownloading, 0, fetch_bytes_, 0, to_fetch_.size(), true);
  const bool fetched =
      RunParallel(to_fetch_.size(), std::max(1u, options_.transfers), [&](size_t i) {
        std::string chunk_error;
        if (FetchChunk(to_fetch_[i], chunk_error)) return true;
        const std::lock_guard<std::mutex> hold(error_mutex_);
        if (first_error_.empty()) first_error_ = chunk_error;
        return false;
      });
  // A cancelled worker may leave no text, hence the general one. Chunks that did arrive stay in
  // the cache and are found by Plan in the next run.
  if (!fetched) {
    error = first_error_.empty() ? "a chunk could not be fetched" : first_error_;
    return false;
  }
  Report(UpdatePhase::kDownloading, fetch_bytes_, fetch_bytes_, to_fetch_.size(), to_fetch_.size(),
         true);
  return true;
}

// Runs on several workers at once, each with its own index, buffer and output file. A file counts
// as built only when the digest of all its bytes is the manifest's, whichever way it is made.
bool Updater::BuildFile(size_t index, std::string& error) {
  const ManifestEntry& entry = manifest_.entries[index];
  FilePlan& plan = plans_[index];
  if (plan.way == FileWay::kStaged) return true;
  const std::string staged = EntryDiskPath(tree_, entry);
  // Between 1 byte and 1 MiB: an empty file still gets a buffer of 1, and a file of 10 MiB is
  // moved in pieces of at most 1 MiB.
  std::vector<uint8_t> buffer(std::min<size_t>(kMaxChunkBytes, std::max<uint64_t>(entry.size, 1)));
  // Writes the file from its pieces, hashing every byte on the way; a wrong digest or a short
  // source leaves no file behind.
  const auto write_file = [&](const auto& for_each_piece) {
    // CreateNewFile needs the name free.
    platform::RemoveFile(staged);
    platform::UniqueFileHandle out;
    if (!platform::CreateNewFile(staged, out)) return false;
    platform::Sha256Stream hash;
    std::string head;
    bool ok = hash.Begin() && for_each_piece([&](const uint8_t* data, size_t size) {
                if (!hash.Update(data, size) || !platform::WriteAll(out.get(), data, size))
                  return false;
                // Pieces may be shorter than the mark, so the first four bytes are gathered across
                // them.
                if (head.size() < kProgramMarkBytes) {
                  head.append(reinterpret_cast<const char*>(data),
                              std::min(size, kProgramMarkBytes - head.size()));
                }
                done_bytes_.fetch_add(size);
                Report(UpdatePhase::kBuilding, done_bytes_.load(), build_bytes_, done_files_.load(),
                       manifest_.entries.size(), false);
                return !Cancelled(cancel_);
              });
    Sha256Digest digest{};
    // Stays empty when a piece or the hashing failed, and so cannot equal the listed digest in the
    // checks below.
    std::string hex;
    if (ok && hash.Finish(digest)) AppendLowercaseHex(digest.data(), digest.size(), hex);
    // The channel keeps no file modes: a file that starts as a program does (an ELF image or
    // a #! script) is made executable, or the bootstrap could not start the new launcher.
    if (ok && hex == entry.sha256 && LooksLikeAProgram(head)) {
      ok = platform::MarkExecutable(out.get());
    }
    // Closed before the removal below, because Windows may refuse to delete a file that is still
    // open.
    out.Reset();
    if (!ok || hex != entry.sha256) {
      platform::RemoveFile(staged);
      return false;
    }
    return true;
  };
  // Hands on exactly size bytes from offset, in as many reads as it takes. A source that ends
  // sooner makes it fail, so a shortened file is not taken for a whole one.
  const auto read_range = [&](const std::string& path, uint64_t offset, uint64_t size,
                              const auto& piece) {
    platform::UniqueFileHandle in;
    if (platform::OpenForReading(path, in) != platform::OpenResult::kOpened) return false;
    while (size > 0) {
      size_t n = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
      if (!platform::ReadSomeAt(in.get(), offset, buffer.data(), want, n) || n == 0) return false;
      if (!piece(buffer.data(), n)) return false;
      offset += n;
      size -= n;
    }
    return true;
  };
  if (plan.way == FileWay::kCopy) {
    // Copied, never linked: a second name would let damage to one version's file reach the
    // version a rollback needs, and on Windows the running launcher's image could not be
    // flushed before the move. The copy is hashed as it is written.
    const bool copied = write_file(
        [&](const auto& piece) { return read_range(plan.copy_from, 0, entry.size, piece); });
    if (!copied) {
      error = "the copy of " + plan.copy_from + " into " + staged +
              " failed or does not have the listed digest (is the disk full?)";
      return false;
    }
    done_files_.fetch_add(1);
    // sources_mutex_ guards the byte totals of result_ as well, not just the map.
    const std::lock_guard<std::mutex> hold(sources_mutex_);
    result_.bytes_copied += entry.size;
    return true;
  }
  // Counted apart and added to result_ at the end, so a file that fails does not count as reused.
  uint64_t reused = 0;
  const bool built = write_file([&](const auto& piece) {
    for (const ChunkRef& chunk : index_.files[index]) {
      // The entry is copied under the lock and read after it is released, so workers do not wait
      // for each other's disk reads.
      ChunkSource source;
      {
        const std::lock_guard<std::mutex> hold(sources_mutex_);
        auto found = sources_.find(chunk.sha256);
        if (found == sources_.end()) return false;
        source = found->second;
      }
      // Chunks below cache_ came over the network in this run or an earlier one; only those read
      // from installed files count as reused.
      if (source.path.compare(0, cache_.size(), cache_) != 0) reused += chunk.size;
      // These bytes were hashed when the chunk was found or received, so only the digest of the
      // whole file checks them again.
      if (!source.unchecked) {
        if (!read_range(source.path, source.offset, chunk.size, piece)) return false;
        continue;
      }
      // Hashed on its own while it is written, because the digest of the whole file could tell
      // that something is wrong but not that the older index misplaced a chunk.
      platform::Sha256Stream chunk_hash;
      Sha256Digest digest{};
      std::string hex;
      if (!chunk_hash.Begin() ||
          !read_range(source.path, source.offset, chunk.size,
                      [&](const uint8_t* data, size_t size) {
                        return chunk_hash.Update(data, size) && piece(data, size);
                      }) ||
          !chunk_hash.Finish(digest)) {
        return false;
      }
      AppendLowercaseHex(digest.data(), digest.size(), hex);
      if (hex != chunk.sha256) {
        // Tells Run that planning again without the index may help. The wrong bytes are already in
        // the staged file, which write_file removes when this returns false.
        base_chunk_missing_.store(true);
        return false;
      }
    }
    return true;
  });
  if (!built) {
    error = "the file " + staged +
            " could not be put together with the listed digest (is the disk full, or did an "
            "installed file change?)";
    return false;
  }
  done_files_.fetch_add(1);
  const std::lock_guard<std::mutex> hold(sources_mutex_);
  result_.bytes_reused += reused;
  return true;
}

bool Updater::BuildFiles(std::string& error) {
  done_bytes_ = 0;
  done_files_ = 0;
  // Directories are made here on one thread before the workers start: made has no lock, and
  // CreateNewFile in BuildFile needs the parent to exist.
  std::set<std::string> made;
  for (const ManifestEntry& entry : manifest_.entries) {
    if (!MakeParentDirectories(tree_, entry.path, made)) {
      error = "a directory for " + entry.path + " cannot be made in " + tree_;
      return false;
    }
  }
  Report(UpdatePhase::kBuilding, 0, build_bytes_, 0, manifest_.entries.size(), true);
  // Build may follow a failed build in the same run, whose message must not be reported for this
  // one.
  first_error_.clear();
  const bool built =
      RunParallel(manifest_.entries.size(), std::max(1u, options_.transfers), [&](size_t i) {
        std::string file_error;
        if (BuildFile(i, file_error)) return true;
        const std::lock_guard<std::mutex> hold(error_mutex_);
        if (first_error_.empty()) first_error_ = file_error;
        return false;
      });
  if (!built) {
    error = first_error_.empty() ? "a file could not be built" : first_error_;
    return false;
  }
  Report(UpdatePhase::kBuilding, build_bytes_, build_bytes_, manifest_.entries.size(),
         manifest_.entries.size(), true);
  return true;
}

// place is false for a version that an earlier run already put into its version directory; it then
// needs only the promote.
UpdateResult Updater::Install(bool place) {
  const uint64_t sequence = pointer_.sequence;
  Report(UpdatePhase::kInstalling, 0, 0, 0, 0, true);
  std::string error;
  if (place) {
    if (!steps_.place(root_, tree_, sequence, error)) return Fail(error);
    // snapshot_ was taken of the files below tree_. They now lie in the version directory, so its
    // paths must follow before promote is given it.
    if (!MoveVersionSnapshot(tree_, VersionDirectory(root_, sequence), snapshot_)) {
      return Fail("the staged version's files are not below " + tree_);
    }
  }
  // The last point at which a cancel counts. A version placed but not promoted by then is found by
  // the next Run, which verifies it and goes straight to the promote.
  if (Cancelled(cancel_)) return Fail("");
  if (!steps_.promote(root_, sequence, state_.current, snapshot_, error)) return Fail(error);
  // The serial is recorded after the promote, so a failed install does not record it.
  WriteSerialFile(root_, pointer_.serial);
  // The staging place itself stays: it is the updater lock's, made by the library.
  RemoveTree(cache_);
  // After a place the tree may be gone, which RemoveTree accepts; without one, an earlier run may
  // have left it.
  RemoveTree(tree_);
  Report(UpdatePhase::kInstalling, 0, 0, 0, 0, true);
  result_.outcome = UpdateOutcome::kUpdated;
  result_.message =
      "updated from version " + DecimalU64(result_.from) + " to version " + DecimalU64(sequence);
  return result_;
}

UpdateResult Updater::Run() {
  if (!platform::ResolveDirectory(options_.root, root_)) {
    return Fail("the install root " + options_.root + " does not resolve to a directory");
  }
  if (options_.staging.empty() || !platform::IsDirectory(options_.staging)) {
    return Fail("the staging place " + options_.staging + " is not a directory");
  }
  addresses_ = options_.channels.empty() ? DefaultChannelAddresses(root_) : options_.channels;
  for (std::string& address : addresses_) address = TrimmedAddress(address);
  if (addresses_.empty()) {
    return Fail("no channel address: none was given, " + JoinPath(root_, kChannelAddressFile) +
                " does not name one, and this build has no default");
  }
  if (!LoadState(root_, state_)) {
    // Telling a missing state from a damaged one matters: with neither file there the install
    // starts from an empty record, while a file that does not read back stops the update before
    // its versions are misjudged.
    if (platform::PathExists(JoinPath(root_, kStateFile)) ||
        platform::PathExists(JoinPath(root_, kStateBackupFile))) {
      return Fail(
          "state.txt does not read back as a valid state: start the game once, so that "
          "the bootstrap repairs it, then update");
    }
    state_ = StateRecord{};
  }
  result_.from = state_.current;
  // The serial on record and the trust policy must be loaded before the first AcceptPointer, which
  // uses both.
  ReadSerialFile(root_, accepted_serial_);
  policy_ = LoadTrustPolicy(root_);

  Report(UpdatePhase::kChecking, 0, 0, 0, 0, true);
  std::string refusal;
  bool accepted = false;
  // The first address with an acceptable pointer wins; later ones are not asked for a newer
  // version.
  for (const std::string& address : addresses_) {
    std::string this_refusal;
    if (AcceptPointer(address, this_refusal)) {
      accepted = true;
      break;
    }
    if (Cancelled(cancel_)) return Fail("");
    // The first refusal is kept for the message, as the address listed first is the preferred one.
    if (refusal.empty()) refusal = this_refusal;
  }
  if (!accepted) return Fail(refusal);
  const uint64_t sequence = pointer_.sequence;
  result_.to = sequence;
  if (sequence == state_.current) {
    // The serial may have grown while the version stayed, as when a pointer is signed again to
    // extend its time; recording it lets an older one be refused later.
    WriteSerialFile(root_, pointer_.serial);
    result_.outcome = UpdateOutcome::kAlreadyNewest;
    result_.message =
        "version " + DecimalU64(sequence) + " is installed, the newest on the channel";
    return result_;
  }
  // Not a failure: the install is ahead of the channel, and nothing is changed.
  if (sequence < state_.current) {
    result_.outcome = UpdateOutcome::kAlreadyNewest;
    result_.message = "the installed version " + DecimalU64(state_.current) +
                      " is newer than the channel's newest, version " + DecimalU64(sequence);
    return result_;
  }
  // A promote refuses it anyway; found before anything is fetched for nothing.
  if (sequence < state_.highest) {
    return Fail("the channel's newest version " + DecimalU64(sequence) + " is older than version " +
                DecimalU64(state_.highest) +
                ", which this install has had: the channel went back, and this install does not "
                "follow it");
  }
  if (sequence == state_.bad) {
    return Fail("the channel's newest version " + DecimalU64(sequence) +
                " failed on this install before and is marked bad; wait for a newer one");
  }

  staging_ = options_.staging;
  tree_ = JoinPath(staging_, DecimalU64(sequence));
  cache_ = JoinPath(staging_, kChunkCacheDirectory);
  // A version placed by a run that ended before its promote is promoted now, when it verifies.
  const std::string placed = VersionDirectory(root_, sequence);
  if (platform::PathExists(placed)) {
    Report(UpdatePhase::kVerifying, 0, 0, 0, 0, true);
    RefusalListener quiet;
    // A version that verifies is already in place, so nothing is fetched for it.
    if (VerifyVersionWithSnapshot(root_, sequence, snapshot_)) return Install(false);
    // A version directory that does not verify is taken away, so that the rebuilt tree can be put
    // under the same name.
    if (!RemoveTree(placed))
      return Fail("the damaged version directory " + placed + " cannot be removed");
  }
  // Anything staged for another version is of no more use.
  std::vector<platform::DirectoryEntry> leftovers;
  if (platform::ListDirectory(staging_, leftovers)) {
    for (const platform::DirectoryEntry& entry : leftovers) {
      // For version 12, a directory "11" goes while "12" and the cache stay: the tree holds what
      // an earlier run finished, and cached chunks are of use to any version.
      if (entry.name != kChunkCacheDirectory && entry.name != DecimalU64(sequence)) {
        RemoveTree(JoinPath(staging_, entry.name));
      }
    }
  }
  if (!platform::MakeDirectoryDurably(tree_) || !platform::MakeDirectoryDurably(cache_)) {
    return Fail("the staging place " + staging_ + " cannot be made");
  }

  std::string error;
  if (!FetchVersionMetadata(error)) return Fail(error);
  // When an installed file does not hold a chunk where its version's index says, the files are
  // planned again from what chunking the installed files finds.
  for (bool base_index = true;; base_index = false) {
    // Cleared for each round, so the flag speaks of the build that follows and not of the one
    // before.
    base_chunk_missing_.store(false);
    // The order is needed: Plan gives the sizes that CheckRoom adds up and the list that
    // DownloadChunks fetches, and room is checked before the download starts.
    if (!Plan(base_index, error) || !CheckRoom(error) || !DownloadChunks(error)) {
      return Fail(error);
    }
    if (BuildFiles(error)) break;
    // Another round is made only for a misplaced chunk and only once, since base_index is false
    // the second time. It costs little: finished files are found in tree_ and fetched chunks in
    // the cache.
    if (!base_index || !base_chunk_missing_.load() || Cancelled(cancel_)) return Fail(error);
  }
  if (Cancelled(cancel_)) return Fail("");

  Report(UpdatePhase::kVerifying, 0, 0, 0, 0, true);
  {
    RefusalListener reasons;
    // Each file was checked while it was written or planned, but the tree is judged once more as a
    // whole, and this check fills the snapshot_ that promote is given.
    if (!VerifyVersionDirectoryWithSnapshot(tree_, sequence, policy_, snapshot_)) {
      return Fail("the staged version does not verify: " + reasons.Joined("a file changed"));
    }
  }
  Report(UpdatePhase::kVerifying, 0, 0, 0, 0, true);
  return Install(true);
}

}  // namespace

UpdateResult RunUpdate(const UpdateOptions& options, const UpdateSteps& steps,
                       const ProgressCallback& progress, const std::atomic<bool>* cancel) {
  Updater updater(options, steps, progress, cancel);
  return updater.Run();
}

// Reads one address per line and skips lines that begin with "#". Blanks and tabs are dropped
// wherever they stand, so an indented "#" still begins a comment. The build's default is used only
// when the file yields no address.
std::vector<std::string> DefaultChannelAddresses(const std::string& root) {
  std::vector<std::string> addresses;
  ByteBuffer text;
  if (ReadWholeFile(JoinPath(root, kChannelAddressFile), text, kMaxChannelAddressBytes)) {
    std::string line;
    for (uint8_t byte : text) {
      // CR and LF each end a line, so CR LF gives an empty second line, which is skipped.
      if (byte == '\n' || byte == '\r') {
        if (!line.empty() && line[0] != '#') addresses.push_back(line);
        line.clear();
      } else if (byte != ' ' && byte != '\t') {
        line += static_cast<char>(byte);
      }
    }
    // The last line may lack its line feed.
    if (!line.empty() && line[0] != '#') addresses.push_back(line);
  }
  if (addresses.empty() && kDefaultChannel[0] != '\0') addresses.emplace_back(kDefaultChannel);
  return addresses;
}

// Removes confirmed old versions and spares the current, the previous, the baseline and the
// keep_extra newest of the others. On false in ok, removed still lists the versions that were
// already taken away.
PruneResult PruneVersions(const std::string& given_root, unsigned keep_extra) {
  PruneResult result;
  std::string root;
  if (!platform::ResolveDirectory(given_root, root)) {
    result.message = "the install root does not resolve to a directory";
    return result;
  }
  StateRecord state;
  {
    // Held for this block alone. It is released before the directories are listed and taken anew
    // for each removal, so a start of the game waits for one version at most.
    StateLock lock("state", root, kStateLockTimeoutMs);
    if (!lock.IsHeld()) {
      result.message = "the state lock was not taken in time";
      return result;
    }
    if (!LoadState(root, state)) {
      result.message = "state.txt does not read back as a valid state";
      return result;
    }
  }
  // While a version awaits confirmation an older one may still be needed to go back to.
  if (state.pending != 0) {
    result.message = "version " + DecimalU64(state.pending) +
                     " is not confirmed yet: nothing is removed until it is";
    return result;
  }
  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(JoinPath(root, kVersionsDirectoryName), entries);
  std::vector<std::pair<uint64_t, std::string>> candidates;
  for (const platform::DirectoryEntry& entry : entries) {
    uint64_t sequence = 0;
    // Only names in shortest decimal form are taken for versions, so other directories such as
    // "007" or "backup" are left alone.
    if (!entry.is_directory || ReadDecimal(entry.name, UINT64_MAX, LeadingZeros::kRefused,
                                           sequence) != DecimalForm::kNumber) {
      continue;
    }
    // Directories above the current version are kept too: they may be placed but not promoted yet,
    // or left by a rollback.
    if (sequence >= state.current || sequence == state.previous || sequence == kBaselineSequence) {
      continue;
    }
    candidates.emplace_back(sequence, entry.name);
  }
  // Sorting through reverse iterators puts the newest first. Of 3, 4, 5 and 6 with keep_extra 1,
  // version 6 is spared, and 5, 4 and 3 are removed in that order.
  std::sort(candidates.rbegin(), candidates.rend());
  for (size_t i = keep_extra; i < candidates.size(); ++i) {
    // Under the state lock, so that no start judges a version while it is taken apart, and
    // re-read, so that a promote or rollback meanwhile is seen.
    StateLock lock("state", root, kStateLockTimeoutMs);
    StateRecord now;
    // Stopping here is not reported as a failure: ok becomes true, and removed names only what was
    // taken away until then.
    if (!lock.IsHeld() || !LoadState(root, now)) break;
    const uint64_t sequence = candidates[i].first;
    // The candidates were chosen from an earlier state. A rollback since then may have made one of
    // them current or previous, and it must not be removed.
    if (sequence == now.current || sequence == now.previous || now.pending != 0) break;
    // The signature goes first, so that a removal cut short leaves a version that never verifies.
    const std::string directory =
        JoinPath(JoinPath(root, kVersionsDirectoryName), candidates[i].second);
    platform::RemoveFile(JoinPath(directory, kSignatureFile));
    if (!RemoveTree(directory)) {
      result.message = "versions/" + candidates[i].second + " could not be removed whole";
      return result;
    }
    result.removed.push_back(sequence);
  }
  result.ok = true;
  return result;
}

}  // namespace vornix
