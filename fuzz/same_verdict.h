#ifndef VORNIX_FUZZ_SAME_VERDICT_H_
#define VORNIX_FUZZ_SAME_VERDICT_H_

#include <cstddef>
#include <cstdlib>
#include <string>

#include "base/refusal.h"

namespace vornix::fuzz {

// Runs parse without and then with a refusal sink and returns its verdict: the verdict must not
// depend on whether reasons are wanted, a refusal gives at least one reason, none of them empty,
// and an acceptance gives none. parse must start afresh each time it is called.
template <typename Parse>
bool SameVerdictWithReasons(Parse&& parse) {
  const bool accepted = parse();
  size_t reasons = 0;
  SetRefusalSink(
      [](void* context, const std::string& reason) {
        if (reason.empty()) abort();
        ++*static_cast<size_t*>(context);
      },
      &reasons);
  const bool accepted_with_reasons = parse();
  SetRefusalSink(nullptr, nullptr);
  if (accepted != accepted_with_reasons) abort();
  if (accepted != (reasons == 0)) abort();
  return accepted;
}

}  // namespace vornix::fuzz

#endif  // VORNIX_FUZZ_SAME_VERDICT_H_
