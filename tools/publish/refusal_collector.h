#ifndef VORNIX_TOOLS_PUBLISH_REFUSAL_COLLECTOR_H_
#define VORNIX_TOOLS_PUBLISH_REFUSAL_COLLECTOR_H_

#include <string>
#include <vector>

#include "base/refusal.h"

namespace vornix::publish {

// Gathers the reasons the library's checks give while it is alive, so that the tool can say in
// words why something was refused. Collectors nest: the newest one hears the reasons, and the
// one before it hears them again once the newest is gone.
class RefusalCollector {
 public:
  RefusalCollector() : outer_(current_) { Install(this); }
  ~RefusalCollector() { Install(outer_); }
  RefusalCollector(const RefusalCollector&) = delete;
  RefusalCollector& operator=(const RefusalCollector&) = delete;

  const std::vector<std::string>& reasons() const { return reasons_; }
  void Clear() { reasons_.clear(); }
  // The reasons joined with "; ", most specific first; fallback when there are none.
  std::string Joined(const std::string& fallback) const {
    if (reasons_.empty()) return fallback;
    std::string text;
    for (const std::string& reason : reasons_) text += (text.empty() ? "" : "; ") + reason;
    return text;
  }

 private:
  static void Collect(void* context, const std::string& reason) {
    static_cast<RefusalCollector*>(context)->reasons_.push_back(reason);
  }
  static void Install(RefusalCollector* collector) {
    current_ = collector;
    if (collector == nullptr) {
      SetRefusalSink(nullptr, nullptr);
    } else {
      SetRefusalSink(&Collect, collector);
    }
  }

  static inline RefusalCollector* current_ = nullptr;
  RefusalCollector* outer_;
  std::vector<std::string> reasons_;
};

}  // namespace vornix::publish

#endif  // VORNIX_TOOLS_PUBLISH_REFUSAL_COLLECTOR_H_
