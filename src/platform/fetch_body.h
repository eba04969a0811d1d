#ifndef VORNIX_PLATFORM_FETCH_BODY_H_
#define VORNIX_PLATFORM_FETCH_BODY_H_

// The limits on a transfer's body that every fetch keeps, whichever stack carries it, written once
// above the backends.

#include <cstdint>
#include <span>

#include "platform/http_fetch.h"

namespace vornix::platform {

// The bounds every transfer keeps on a body, whichever stack carries it (libcurl, WinHTTP or a
// local file): the first bytes a server sent in spite of a Range request are dropped, and a body
// that would pass max_bytes is refused before the sink sees any of its excess.
class FetchBody {
 public:
  FetchBody(const FetchSink& sink, uint64_t max_bytes) : sink_(sink), max_bytes_(max_bytes) {}
  FetchBody(const FetchBody&) = delete;
  FetchBody& operator=(const FetchBody&) = delete;

  // The next count bytes taken are dropped, not given to the sink.
  void SkipLeading(uint64_t count) { skip_ = count; }

  // Gives bytes to the sink; false ends the transfer, and refusal() then says why.
  bool Take(std::span<const uint8_t> bytes);

  // Body bytes the sink received.
  uint64_t delivered() const { return delivered_; }
  // kTooLarge or kSinkRefused once Take returned false; kOk before.
  FetchOutcome refusal() const { return refusal_; }

 private:
  const FetchSink& sink_;
  const uint64_t max_bytes_;
  uint64_t skip_ = 0;
  uint64_t delivered_ = 0;
  FetchOutcome refusal_ = FetchOutcome::kOk;
};

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_FETCH_BODY_H_
