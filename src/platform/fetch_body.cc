// FetchBody::Take: the skipped bytes, the bound and the sink.

#include "platform/fetch_body.h"

#include <algorithm>

namespace vornix::platform {

bool FetchBody::Take(std::span<const uint8_t> bytes) {
  if (refusal_ != FetchOutcome::kOk) return false;
  const uint64_t dropped = std::min<uint64_t>(skip_, bytes.size());
  skip_ -= dropped;
  bytes = bytes.subspan(static_cast<size_t>(dropped));
  if (bytes.empty()) return true;
  if (bytes.size() > max_bytes_ - delivered_) {
    refusal_ = FetchOutcome::kTooLarge;
    return false;
  }
  if (!sink_(bytes)) {
    refusal_ = FetchOutcome::kSinkRefused;
    return false;
  }
  delivered_ += bytes.size();
  return true;
}

}  // namespace vornix::platform
