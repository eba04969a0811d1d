#ifndef VORNIX_BASE_REFUSAL_H_
#define VORNIX_BASE_REFUSAL_H_

#include <string>
#include <utility>
#include <vector>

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

// While one lives, the refusals made on its thread are kept in it instead of reaching the sink,
// so that work spread over threads can report the reasons of one piece of it, once, from the
// thread that asked. The sink is still what RefusalsWanted asks about. A capture hides an outer
// one on the same thread until it ends.
class RefusalCapture {
 public:
  RefusalCapture();
  ~RefusalCapture();
  RefusalCapture(const RefusalCapture&) = delete;
  RefusalCapture& operator=(const RefusalCapture&) = delete;

  std::vector<std::string>& reasons() { return reasons_; }

 private:
  friend void DeliverRefusal(const std::string& reason);
  RefusalCapture* outer_;
  std::vector<std::string> reasons_;
};

}  // namespace vornix

#endif  // VORNIX_BASE_REFUSAL_H_
