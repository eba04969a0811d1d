#ifndef VORNIX_PLATFORM_HTTP_FETCH_H_
#define VORNIX_PLATFORM_HTTP_FETCH_H_

// One HTTP or HTTPS transfer with the platform's own stack (libcurl on Linux, WinHTTP from
// System32 on Windows). It lives in a target of its own, vornix_fetch, which only the updater and
// the client library link: the bootstrap has no network code.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vornix::platform {

struct FetchRequest {
  // An http:// or https:// address.
  std::string url;
  // The first byte wanted. Above 0 the transfer asks for "Range: bytes=<offset>-"; a server that
  // answers with the whole body instead has its first offset bytes dropped here, so the sink
  // always receives the body from offset on.
  uint64_t offset = 0;
  // The most body bytes (from offset on) the caller accepts: one more ends the transfer with
  // kTooLarge, so a hostile server's endless body costs at most this much.
  uint64_t max_bytes = 0;
  uint32_t connect_timeout_ms = 15000;
  // A transfer that receives no byte for this long ends with kStalled.
  uint32_t stall_timeout_ms = 30000;
  // Redirects followed at most; one more ends the transfer with kTooManyRedirects.
  uint32_t max_redirects = 5;
  // A PEM file of certificate authorities trusted besides the system's (empty: the system's only).
  std::string extra_ca_file;
};

enum class FetchOutcome {
  kOk,           // the whole body (from offset on) reached the sink
  kCancelled,    // the cancel flag was set
  kSinkRefused,  // the sink returned false (a wrong digest, a full disk)
  kTooLarge,     // the body went past max_bytes
  kHttpStatus,   // the server answered with a status other than 200 or 206
  kTooManyRedirects,
  kStalled,
  kNetwork,  // no connection, a cut connection, a TLS failure
};

struct FetchResult {
  FetchOutcome outcome = FetchOutcome::kNetwork;
  // The last HTTP status seen, 0 when none.
  int http_status = 0;
  // Body bytes given to the sink.
  uint64_t bytes = 0;
  // The stack's own words for a kNetwork failure, for the one line a player sees; may be empty.
  std::string detail;
};

// Receives the body in order; returns false to end the transfer (kSinkRefused).
using FetchSink = std::function<bool(std::span<const uint8_t> bytes)>;

// Fetches request.url into sink, from request.offset on. Safe to call from several threads at
// once, each with its own request. cancel may be null; when set, the transfer ends soon after.
FetchResult Fetch(const FetchRequest& request, const FetchSink& sink,
                  const std::atomic<bool>* cancel);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_HTTP_FETCH_H_
