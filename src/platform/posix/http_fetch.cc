// One HTTP or HTTPS transfer through libcurl, the transfer stack of a POSIX system; only
// vornix_fetch builds it, so the bootstrap carries no network code.
#include "platform/http_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "fs/decimal.h"
#include "platform/fetch_body.h"

namespace vornix::platform {
namespace {

// libcurl's own buffer per transfer: larger than its default of 16 KiB, so that a fast loopback
// or LAN transfer takes fewer trips through the callbacks.
constexpr long kReceiveBufferBytes = 256L * 1024;

// curl_global_init must run once before any thread makes a handle; a function-local static is
// initialised exactly once even when several transfers start together.
bool InitialiseOnce() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using UniqueEasy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  Transfer(const FetchRequest& request, const FetchSink& sink, const std::atomic<bool>* cancel)
      : request(request), body(sink, request.max_bytes), cancel(cancel) {}

  const FetchRequest& request;
  FetchBody body;
  const std::atomic<bool>* cancel;
  CURL* easy = nullptr;
  // Set by a callback that ended the transfer, which libcurl then reports as a write error or an
  // abort: the reason here is the one that counts.
  FetchOutcome stopped = FetchOutcome::kOk;
  bool body_started = false;
  // The first byte of the final response's Content-Range; every new status line (a redirect, an
  // interim 100) forgets the last one.
  bool has_range_start = false;
  uint64_t range_start = 0;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  curl_off_t last_received = -1;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// "bytes <first>-<last>/<total>": the first byte is all that is checked, the body's bound is ours.
bool ReadRangeStart(std::string_view value, uint64_t& first) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (!StartsWithNoCase(value, "bytes ")) return false;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return false;
  return ReadDecimal(value.substr(0, dash), UINT64_MAX, LeadingZeros::kAllowed, first) ==
         DecimalForm::kNumber;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer.last_progress = std::chrono::steady_clock::now();
  if (StartsWithNoCase(line, "HTTP/")) {
    transfer.has_range_start = false;
  } else if (StartsWithNoCase(line, "content-range:")) {
    std::string_view value = line.substr(14);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    transfer.has_range_start = ReadRangeStart(value, transfer.range_start);
  }
  return size * count;
}

// Decides at the first byte of the body whether it is the one asked for: a 206 must start at the
// offset, a 200 is the whole body and loses its first offset bytes, anything else is refused
// before the sink sees it.
bool AcceptResponse(Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) {
    transfer.body.SkipLeading(transfer.request.offset);
    return true;
  }
  if (status == 206 && transfer.has_range_start &&
      transfer.range_start == transfer.request.offset) {
    return true;
  }
  transfer.stopped = FetchOutcome::kHttpStatus;
  return false;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Looked at here too, so that a body that keeps flowing ends at the next piece.
  if (transfer.cancel != nullptr && transfer.cancel->load()) {
    transfer.stopped = FetchOutcome::kCancelled;
    return 0;
  }
  if (!transfer.body_started) {
    transfer.body_started = true;
    if (!AcceptResponse(transfer)) return 0;
  }
  if (!transfer.body.Take({reinterpret_cast<const uint8_t*>(data), length})) {
    transfer.stopped = transfer.body.refusal();
    return 0;
  }
  return length;
}

// libcurl calls this often while bytes flow and about once a second while none do, which is
// when a stall and a cancel are noticed.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  if (transfer.cancel != nullptr && transfer.cancel->load()) {
    transfer.stopped = FetchOutcome::kCancelled;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (received != transfer.last_received) {
    transfer.last_received = received;
    transfer.last_progress = now;
  } else if (now - transfer.last_progress >
             std::chrono::milliseconds(transfer.request.stall_timeout_ms)) {
    transfer.stopped = FetchOutcome::kStalled;
    return 1;
  }
  return 0;
}

}  // namespace

FetchResult Fetch(const FetchRequest& request, const FetchSink& sink,
                  const std::atomic<bool>* cancel) {
  FetchResult result;
  if (!InitialiseOnce()) {
    result.detail = "the HTTP library could not start";
    return result;
  }
  UniqueEasy easy(curl_easy_init());
  if (!easy) {
    result.detail = "the HTTP library could not start";
    return result;
  }
  Transfer transfer(request, sink, cancel);
  transfer.easy = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  const std::string range = std::to_string(request.offset) + "-";
  // Only http and https are spoken, also where a redirect points; proxies come from the usual
  // environment variables, as for any program of the system.
  const bool configured =
      curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)) ==
          CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.connect_timeout_ms)) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
      (request.offset == 0 || curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str()) == CURLE_OK) &&
      // The extra file replaces libcurl's bundle, while the system's directory of authorities
      // (its compiled-in CAPATH) stays trusted.
      (request.extra_ca_file.empty() ||
       curl_easy_setopt(handle, CURLOPT_CAINFO, request.extra_ca_file.c_str()) == CURLE_OK);
  if (!configured) {
    result.detail = "the HTTP library refused the request's settings";
    return result;
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  result.http_status = static_cast<int>(status);
  result.bytes = transfer.body.delivered();
  if (transfer.stopped != FetchOutcome::kOk) {
    result.outcome = transfer.stopped;
  } else if (code == CURLE_TOO_MANY_REDIRECTS) {
    result.outcome = FetchOutcome::kTooManyRedirects;
  } else if (code != CURLE_OK) {
    result.outcome = FetchOutcome::kNetwork;
    result.detail = error[0] != '\0' ? error : curl_easy_strerror(code);
  } else if (!transfer.body_started && !(status == 200 || status == 206)) {
    // A response without a body never reached OnBody's check.
    result.outcome = FetchOutcome::kHttpStatus;
  } else {
    result.outcome = FetchOutcome::kOk;
  }
  return result;
}

}  // namespace vornix::platform
