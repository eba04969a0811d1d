#ifndef VORNIX_FETCH_FETCH_URL_H_
#define VORNIX_FETCH_FETCH_URL_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_fetch.h"

namespace vornix::fetch {

// platform::Fetch for http:// and https://, and the same transfer from a local file for file://
// (a LAN share or an offline medium), with the same offset, bounds, cancel and result: the
// updater names a channel by any of the three. A file that is not there reads as an HTTP 404 and
// an offset past its end as a 416, as a web server serving that folder would answer.
platform::FetchResult FetchUrl(const platform::FetchRequest& request,
                               const platform::FetchSink& sink, const std::atomic<bool>* cancel);

// The local path a file:// address names: "file:///srv/channel/x" is /srv/channel/x,
// "file://localhost/..." the same, "file:///C:/Games/x" is C:/Games/x and
// "file://server/share/x" is //server/share/x (a Windows share). %XX escapes are decoded; a
// %00, or an address that is not file://, gives false. path is valid only on true.
bool FileUrlPath(const std::string& url, std::string& path);

// How a transfer that fails is tried again: a cut connection, a stall or a server error (5xx,
// 408, 429) is retried on the same mirror after a pause that doubles from first_pause_ms up to
// max_pause_ms, resuming from the last byte the sink took; after attempts_per_mirror tries in a
// row that brought no byte, or any other status (a 404: not on this mirror) or too many
// redirects, the next mirror is asked. A try that brought bytes starts the count again, but no
// mirror gets more than max_attempts_per_mirror tries in all.
struct RetryPolicy {
  uint32_t attempts_per_mirror = 3;
  uint32_t max_attempts_per_mirror = 20;
  uint32_t first_pause_ms = 500;
  uint32_t max_pause_ms = 8000;
};

struct MirrorFetchResult {
  // The last try's result, with bytes counting everything the sink took over every try.
  platform::FetchResult result;
  // The mirror that the last try asked, an index into the list.
  size_t mirror = 0;
  // Tries made, over all mirrors.
  uint32_t attempts = 0;
};

// Fetches path (relative, joined to each mirror with one '/') from the ordered list of mirror
// base addresses, from request.offset on, into sink: the sink receives the body once, in order,
// whatever the number of tries and mirrors it took, since every mirror holds the same bytes.
// request.url is ignored; request.max_bytes bounds the whole body over every try. A body that is
// too large, a sink that refuses and a cancel end at once: no mirror is asked again.
MirrorFetchResult FetchFromMirrors(const std::vector<std::string>& mirrors, const std::string& path,
                                   const platform::FetchRequest& request,
                                   const platform::FetchSink& sink, const std::atomic<bool>* cancel,
                                   const RetryPolicy& policy);

// The address of path on one mirror: base and path joined by exactly one '/'.
std::string MirrorUrl(const std::string& base, const std::string& path);

}  // namespace vornix::fetch

#endif  // VORNIX_FETCH_FETCH_URL_H_
