#ifndef VORNIX_FUZZ_SAME_VERDICT_H_
#define VORNIX_FUZZ_SAME_VERDICT_H_

// The check every fuzz target makes of a reader: the same verdict with and without refusal reasons
// wanted, and reasons exactly when it refuses.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/refusal.h"

namespace vornix::fuzz {

// Runs parse without and then with a refusal listener and returns its verdict: the verdict must not
// depend on whether reasons are wanted, a refusal gives at least one reason, none of them empty,
// and an acceptance gives none. parse must start afresh each time it is called.
template <typename Parse>
bool SameVerdictWithReasons(Parse&& parse) {
  const bool accepted = parse();
  bool accepted_with_reasons = false;
  std::vector<std::string> reasons;
  {
    RefusalListener listener;
    accepted_with_reasons = parse();
    reasons = listener.TakeReasons();
  }
  for (const std::string& reason : reasons) {
    if (reason.empty()) abort();
  }
  if (accepted != accepted_with_reasons) abort();
  if (accepted != reasons.empty()) abort();
  return accepted;
}

}  // namespace vornix::fuzz

#endif  // VORNIX_FUZZ_SAME_VERDICT_H_
