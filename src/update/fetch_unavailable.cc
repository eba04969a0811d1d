/*
 * Answers each Fetch with a default FetchResult whose detail says why nothing came.
 */
#include "platform/http_fetch.h"

namespace vornix::platform {

FetchResult Fetch(const FetchRequest&, const FetchSink&, const std::atomic<bool>*) {
  FetchResult result;
  result.detail = "this build has no network transfers";
  return result;
}

}  // namespace vornix::platform
