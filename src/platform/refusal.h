#ifndef VORNIX_PLATFORM_REFUSAL_H_
#define VORNIX_PLATFORM_REFUSAL_H_

#include <string>
#include <utility>

namespace vornix {

// Checks report false and nothing else. A support tool that wants to say why in words installs a
// sink; the bootstrap never does, so a refusal costs one load and one branch and builds no text.
using RefusalSink = void (*)(void* context, const std::string& reason);

void SetRefusalSink(RefusalSink sink, void* context);
bool RefusalsWanted();
void DeliverRefusal(const std::string& reason);

// Reports why a check refused. make_reason() returns the text and runs only when a sink is
// installed. The first report of a failed operation is the most specific one; callers further up
// may add their own after it.
template <typename MakeReason>
void Refuse(MakeReason&& make_reason) {
  if (RefusalsWanted()) DeliverRefusal(std::forward<MakeReason>(make_reason)());
}

inline void Refuse(const char* reason) {
  if (RefusalsWanted()) DeliverRefusal(reason);
}

}  // namespace vornix

#endif  // VORNIX_PLATFORM_REFUSAL_H_
