/*
 * Collects refusal reasons: the constructor registers a static function with this object as its
 * context, and that function appends each reason it is given.
 */
#include "support/refusal_log.h"

#include "base/refusal.h"

namespace vornix::testing {

RefusalLog::RefusalLog() { SetRefusalSink(&RefusalLog::Add, this); }

// The registered context is this object, so the sink must go before reasons_ does.
RefusalLog::~RefusalLog() { SetRefusalSink(nullptr, nullptr); }

std::string RefusalLog::Joined() const {
  std::string joined;
  for (const std::string& reason : reasons_) joined += reason + "\n";
  return joined;
}

void RefusalLog::Add(void* context, const std::string& reason) {
  static_cast<RefusalLog*>(context)->reasons_.push_back(reason);
}

}  // namespace vornix::testing
