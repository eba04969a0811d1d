#ifndef VORNIX_TOOLS_DOCTOR_PROGRESS_LINE_H_
#define VORNIX_TOOLS_DOCTOR_PROGRESS_LINE_H_

// The line that shows on a terminal what the doctor is hashing while it takes seconds.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vornix::doctor {

// A line on standard error that shows, while it lives, what is being done and for how long, and
// is wiped when it ends. Hashing a large version takes seconds during which nothing else moves;
// the caller creates one only when standard error is a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(std::string text);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void Run();

  const std::string text_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_PROGRESS_LINE_H_
