#ifndef VORNIX_TOOLS_DOCTOR_REFUSAL_COLLECTOR_H_
#define VORNIX_TOOLS_DOCTOR_REFUSAL_COLLECTOR_H_

#include <string>
#include <vector>

#include "base/refusal.h"

namespace vornix::doctor {

// Gathers the reasons the library's checks give while it is alive. One collector per question
// keeps the reasons of one check apart from the next; the sink is removed again at the end.
class RefusalCollector {
 public:
  RefusalCollector() { SetRefusalSink(&Collect, this); }
  ~RefusalCollector() { SetRefusalSink(nullptr, nullptr); }
  RefusalCollector(const RefusalCollector&) = delete;
  RefusalCollector& operator=(const RefusalCollector&) = delete;

  // Most specific first: the check that refused speaks before the callers that pass it on.
  const std::vector<std::string>& reasons() const { return reasons_; }

 private:
  static void Collect(void* context, const std::string& reason) {
    static_cast<RefusalCollector*>(context)->reasons_.push_back(reason);
  }

  std::vector<std::string> reasons_;
};

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_REFUSAL_COLLECTOR_H_
