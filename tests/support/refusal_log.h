#ifndef VORNIX_TESTS_SUPPORT_REFUSAL_LOG_H_
#define VORNIX_TESTS_SUPPORT_REFUSAL_LOG_H_

#include <string>
#include <vector>

namespace vornix::testing {

// Installs a refusal sink for its lifetime and keeps every reason given, in order.
class RefusalLog {
 public:
  RefusalLog();
  ~RefusalLog();
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  const std::vector<std::string>& reasons() const { return reasons_; }
  // Every reason, each followed by a line feed: for failure messages and substring tests.
  std::string Joined() const;

 private:
  static void Add(void* context, const std::string& reason);
  std::vector<std::string> reasons_;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_REFUSAL_LOG_H_
