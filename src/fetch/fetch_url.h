#ifndef VORNIX_FETCH_FETCH_URL_H_
#define VORNIX_FETCH_FETCH_URL_H_

// One transfer by address, whichever of http, https and file the channel is named with, so that the
// updater meets a local folder exactly as it meets a web server. A layer of its own that only the
// updater, the client library and the tests link: the bootstrap has no network code.

#include <atomic>
#include <cstdint>
#include <string>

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

}  // namespace vornix::fetch

#endif  // VORNIX_FETCH_FETCH_URL_H_
