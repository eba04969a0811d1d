#ifndef VORNIX_UPDATE_UPDATER_H_
#define VORNIX_UPDATE_UPDATER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs/install_files.h"
#include "platform/http_fetch.h"
#include "state/version_snapshot.h"

namespace vornix {

// What the updater keeps in its staging place besides the version it puts together there
// (<staging>/<n>): the chunks received so far, so that the next run goes on from them.
inline constexpr char kChunkCacheDirectory[] = "chunks";
inline constexpr uint64_t kMaxChannelAddressBytes = 8192;

// One transfer, as fetch::FetchUrl makes it (http, https, file); tests put a fake in its place.
using Transport = std::function<platform::FetchResult(const platform::FetchRequest& request,
                                                      const platform::FetchSink& sink,
                                                      const std::atomic<bool>* cancel)>;

enum class UpdatePhase {
  kChecking,     // the pointer, the manifest and the index
  kDownloading,  // the chunks that no installed file holds
  kBuilding,     // local copies and files put together from chunks, in the staging place
  kVerifying,    // the staged version checked as the bootstrap will check it
  kInstalling,   // placed beside the other versions and promoted
};

// Checking, verifying and installing have no byte counts (0 of 0): show the phase's name.
struct UpdateProgress {
  UpdatePhase phase = UpdatePhase::kChecking;
  uint64_t bytes_done = 0;  // of this phase
  uint64_t bytes_total = 0;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
};

// Called from any of the updater's threads, one call at a time, at most every 100 ms in a
// phase and once at its start and end.
using ProgressCallback = std::function<void(const UpdateProgress& progress)>;

// The client library's own calls that put a staged version in place and promote it; false with
// error in words when they refuse.
struct UpdateSteps {
  std::function<bool(const std::string& root, const std::string& staged, uint64_t sequence,
                     std::string& error)>
      place;
  // Promotes only while expected_current is still current (a compare-and-set). snapshot is of
  // the placed version as the updater's own check hashed it: a promote that trusts it looks at
  // the stamps again under the state lock instead of hashing the version a second time.
  std::function<bool(const std::string& root, uint64_t sequence, uint64_t expected_current,
                     const VersionSnapshot& snapshot, std::string& error)>
      promote;
};

struct UpdateOptions {
  std::string root;
  // The updater's own staging place, which the caller holds the install's updater lock for (the
  // client library's vornix_update_begin): nothing else writes there meanwhile.
  std::string staging;
  // The channel's addresses, tried in this order; empty: DefaultChannelAddresses(root).
  std::vector<std::string> channels;
  Transport transport;  // empty: fetch::FetchUrl
  unsigned transfers = 4;
  // Tries of one transfer on one address, with back-off between them (first_retry_ms, doubled
  // each time, at most 8 s); a cut transfer goes on from the last byte received.
  unsigned attempts = 5;
  uint32_t first_retry_ms = 250;
  uint32_t stall_timeout_ms = 30000;
  // Seconds since 1970 UTC to judge the pointer's expiry by; 0: the clock.
  uint64_t now = 0;
  std::string extra_ca_file;
};

enum class UpdateOutcome {
  kUpdated,        // the channel's newest version is installed and current (pending)
  kAlreadyNewest,  // nothing to do
  kFailed,         // message says why; the install starts as before
  kCancelled,
};

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::kFailed;
  uint64_t from = 0;  // the current version before
  uint64_t to = 0;    // the channel's newest version, when known
  std::string message;
  uint64_t bytes_fetched = 0;  // body bytes received from the channel, metadata included
  uint64_t bytes_copied = 0;   // bytes of files copied from installed versions
  uint64_t bytes_reused = 0;   // bytes of changed files taken from their installed form
};

// Updates the install at root to the newest version of its channel. The caller holds the
// install's updater lock for options.staging. Writes only in the staging place until the staged
// version verifies, then places and promotes it with steps: a kill, a power cut or a full disk at
// any step leaves the install starting as before, and the next run goes on from what the staging
// place holds. cancel may be null.
UpdateResult RunUpdate(const UpdateOptions& options, const UpdateSteps& steps,
                       const ProgressCallback& progress, const std::atomic<bool>* cancel);

// The addresses in root's channel.txt, else the build's default; empty when there is neither.
std::vector<std::string> DefaultChannelAddresses(const std::string& root);

struct PruneResult {
  bool ok = false;
  std::vector<uint64_t> removed;
  std::string message;  // why it did nothing or failed
};

// Removes the versions below the current one other than previous, the baseline and the
// keep_extra highest of the rest, once the current version is confirmed (not pending). Versions
// above current are left alone: one may be placed and awaiting its promote.
PruneResult PruneVersions(const std::string& root, unsigned keep_extra);

}  // namespace vornix

#endif  // VORNIX_UPDATE_UPDATER_H_
